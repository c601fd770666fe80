#pragma once
// Test helpers for end-to-end runs of the real launcher: a scratch folder, and running a program with its own
// argument vector, working folder and environment changes, capturing its streams and exit code.

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace quarvel_test {

struct ProgramRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// A fresh folder under the system's temporary folder, removed with everything in it at the end of scope.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quarvel-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("Cannot create a scratch folder.");
    path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline std::string ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void WriteWholeFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("Cannot write " + path.string());
}

using EnvChange = std::pair<std::string, std::optional<std::string>>;  // nullopt: unset the variable

// Runs `program` (looked up on PATH when it has no slash) with argv = {argv0, args...} in `cwd`. With
// file_size_limit, no file of the program can grow beyond that many bytes (writes past it fail as on a full disk).
inline ProgramRun RunProgram(const std::string& program, const std::string& argv0, const std::vector<std::string>& args,
                             const std::filesystem::path& cwd, const std::vector<EnvChange>& env = {},
                             std::optional<rlim_t> file_size_limit = std::nullopt) {
  char out_name[] = "/tmp/quarvel-out-XXXXXX";
  char err_name[] = "/tmp/quarvel-err-XXXXXX";
  const int out_fd = mkstemp(out_name);
  const int err_fd = mkstemp(err_name);
  if (out_fd < 0 || err_fd < 0) throw std::runtime_error("Cannot create capture files.");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed.");
  if (pid == 0) {
    std::vector<char*> argv;
    std::vector<std::string> storage{argv0};
    storage.insert(storage.end(), args.begin(), args.end());
    for (std::string& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    for (const EnvChange& change : env) {
      if (change.second)
        setenv(change.first.c_str(), change.second->c_str(), 1);
      else
        unsetenv(change.first.c_str());
    }
    if (chdir(cwd.c_str()) != 0) _exit(127);
    if (file_size_limit) {
      signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG instead of ending the process
      const rlimit limit{*file_size_limit, *file_size_limit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    dup2(out_fd, STDOUT_FILENO);
    dup2(err_fd, STDERR_FILENO);
    execvp(program.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  close(out_fd);
  close(err_fd);
  ProgramRun run;
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.out = ReadWholeFile(out_name);
  run.err = ReadWholeFile(err_name);
  unlink(out_name);
  unlink(err_name);
  return run;
}

// The launcher of the build's program folder.
inline std::filesystem::path Launcher() {
  return std::filesystem::path(QUARVEL_PROGRAM_DIR) / "OrvexCode" / "OrvexInversion";
}

inline ProgramRun RunLauncher(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                              const std::vector<EnvChange>& env = {},
                              std::optional<rlim_t> file_size_limit = std::nullopt) {
  return RunProgram(Launcher().string(), Launcher().string(), args, cwd, env, file_size_limit);
}

}  // namespace quarvel_test
