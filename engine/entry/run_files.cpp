/*
 * Names a batch run's log, iteration log and result file, checks those names against the inputs,
 * each other and special files, and then creates or replaces files. The two checks change nothing
 * on disk and belong before CreateEmptyIterationLog, which truncates what it opens.
 * WriteFileReplacing fills a temporary file beside the target and renames it into place, so the
 * old contents stay until the new ones are complete. RemoveStaleTemporaryFiles recognises the same
 * temporary names and deletes those whose writing process is gone.
 */
#include "engine/entry/run_files.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

namespace inversion {

namespace fs = std::filesystem;

namespace {

bool SameFile(const fs::path& a, const fs::path& b) {
  std::error_code ec_a, ec_b;
  // When both exist, the files themselves are compared, so hard links and symbolic links to one
  // file count as the same.
  if (fs::exists(a, ec_a) && fs::exists(b, ec_b)) {
    std::error_code ec;
    return fs::equivalent(a, b, ec);
  }
  // With at least one file not there yet, only the names can be compared, after making them
  // absolute and resolving links and dots: "out/../job.log" matches "job.log". A path that cannot
  // be resolved counts as different.
  const fs::path ca = fs::weakly_canonical(fs::absolute(a), ec_a);
  const fs::path cb = fs::weakly_canonical(fs::absolute(b), ec_b);
  return !ec_a && !ec_b && ca == cb;
}

// Holds a reference, so it must not outlive the BatchRunFiles or EngineOptions it was built from.
// CheckRunFilesCanBeWritten also relies on this when it recognises the log by its address.
struct NamedFile {
  const char* role;
  const fs::path& path;
};

// "<what>: <path> (<the system's reason>)."
[[noreturn]] void ThrowFileError(const std::string& what, const fs::path& path, int error) {
  throw std::runtime_error(what + ": " + path.string() + " (" + std::strerror(error) + ").");
}

// The error number is passed in because removing the temporary file may change errno. The message
// names the target, the name the user knows.
[[noreturn]] void ThrowWriteError(const fs::path& target, const fs::path& temporary, int error) {
  std::error_code ignored;
  fs::remove(temporary, ignored);
  ThrowFileError("Unable to write output file", target, error);
}

// The file a write of link_or_target replaces: through a symbolic link, the file it resolves to.
fs::path ReplacedFile(const fs::path& link_or_target, std::error_code& error) {
  // canonical sets error for a link that leads nowhere. For any other path error is left
  // untouched, so callers pass a fresh one.
  std::error_code ignored;
  return fs::is_symlink(fs::symlink_status(link_or_target, ignored)) ? fs::canonical(link_or_target, error)
                                                                     : link_or_target;
}

// The writer's temporary file for target: <target name>.<pid>-<attempt>.tmp beside it.
constexpr int kTemporaryAttempts = 100;

// For result.json, process 4321 and attempt 0 this gives "result.json.4321-0.tmp". WriterOf
// rebuilds names with this function, so a change of pattern has to be matched in its parsing.
std::string TemporaryName(const fs::path& target, pid_t pid, int attempt) {
  return target.filename().string() + "." + std::to_string(pid) + "-" + std::to_string(attempt) + ".tmp";
}

// The process id in a name that TemporaryName gives for target, or none for any other name.
std::optional<pid_t> WriterOf(const fs::path& target, const std::string& name) {
  const std::string prefix = target.filename().string() + ".";
  if (name.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  const char* const end = name.data() + name.size();
  pid_t pid = 0;
  int attempt = 0;
  // from_chars stops at the first character that is no digit, so "out.json.4321-0.tmp" yields 4321
  // and then 0. A number too large for its type is an error and means no match. The ".tmp" ending
  // is covered by the comparison with the rebuilt name.
  const auto [after_pid, pid_error] = std::from_chars(name.data() + prefix.size(), end, pid);
  if (pid_error != std::errc() || after_pid == end || *after_pid != '-') return std::nullopt;
  if (std::from_chars(after_pid + 1, end, attempt).ec != std::errc()) return std::nullopt;
  // The process id must be positive because kill treats 0 and negative numbers as process groups.
  if (pid <= 0 || attempt < 0 || attempt >= kTemporaryAttempts) return std::nullopt;
  // Only the writer's own spelling: no sign or leading zero, nothing before or after.
  if (name != TemporaryName(target, pid, attempt)) return std::nullopt;
  return pid;
}

// A process that may not be signalled (EPERM) is running too; only "no such process" counts as gone.
bool ProcessIsGone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// A bare file name has an empty parent path, which cannot be listed as a folder.
fs::path FolderOf(const fs::path& file) { return file.has_parent_path() ? file.parent_path() : fs::path("."); }

// True when the folder holds a character or block device; a folder of job data never does.
bool HoldsDeviceFiles(const fs::path& folder) {
  // Any error ends the scan with false, so a folder that does not exist yet passes. Links are not
  // followed, and a link to a device does not count.
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::file_type type = it->symlink_status(ec).type();
    if (type == fs::file_type::character || type == fs::file_type::block) return true;
  }
  return false;
}

}  // namespace

// Input data/job.json alone gives data/job.log, data/job_ite.log and data/job_output.json. With
// output out/r.json the names are out/r.log, out/r_ite.log and out/r.json.
BatchRunFiles NameBatchRunFiles(const EngineOptions& options) {
  BatchRunFiles files;
  files.base = options.output_path.empty() ? options.input_path : options.output_path;
  files.base.replace_extension();
  files.log = files.base;
  // Appended rather than set with replace_extension, which would cut a second dot: run.v2.json has
  // the base run.v2 and must give run.v2.log.
  files.log += ".log";
  files.iteration_log = files.base.parent_path() / (files.base.filename().string() + "_ite.log");
  files.result = options.output_path.empty()
                     ? options.input_path.parent_path() / (options.input_path.stem().string() + "_output.json")
                     : options.output_path;
  return files;
}

void CheckRunFilesDoNotClash(const BatchRunFiles& files, const EngineOptions& options) {
  const NamedFile outputs[] = {
      {"log file", files.log}, {"iteration log file", files.iteration_log}, {"result file", files.result}};
  const NamedFile inputs[] = {{"input file", options.input_path}, {"settings file", options.settings_path}};
  for (const NamedFile& out : outputs) {
    for (const NamedFile& in : inputs) {
      if (SameFile(out.path, in.path)) {
        throw std::runtime_error("The " + std::string(out.role) + " " + out.path.string() + " is the " + in.role + " " +
                                 in.path.string() + "; choose another output name so the " + in.role +
                                 " is not overwritten.");
      }
    }
  }
  // Catches an output name that is itself a log name: "-o job.log" has the base "job", so log and
  // result would both be job.log. Starting j at i + 1 tests each pair once and no file against
  // itself.
  for (size_t i = 0; i < std::size(outputs); ++i) {
    for (size_t j = i + 1; j < std::size(outputs); ++j) {
      if (SameFile(outputs[i].path, outputs[j].path)) {
        throw std::runtime_error("The " + std::string(outputs[i].role) + " and the " + outputs[j].role +
                                 " would be the same file " + outputs[i].path.string() +
                                 "; choose another output name.");
      }
    }
  }
}

void CheckRunFilesCanBeWritten(const BatchRunFiles& files) {
  const NamedFile outputs[] = {
      {"log file", files.log}, {"iteration log file", files.iteration_log}, {"result file", files.result}};
  for (const NamedFile& out : outputs) {
    std::error_code ec;
    // The first status describes the link itself and the second what it leads to; both are needed
    // to tell a dangling link from a missing file.
    const fs::file_status link = fs::symlink_status(out.path, ec);
    const fs::file_status target = fs::status(out.path, ec);
    if (fs::is_symlink(link) && !fs::exists(target)) {
      throw std::runtime_error("The " + std::string(out.role) + " " + out.path.string() +
                               " is a symbolic link to nothing; remove it or choose another output name.");
    }
    // A log that is a folder cannot be opened, which costs only the log file: the run logs to the console.
    const bool folder_log = &out.path == &files.log && fs::is_directory(target);
    if (fs::exists(target) && !fs::is_regular_file(target) && !folder_log) {
      throw std::runtime_error("The " + std::string(out.role) + " " + out.path.string() +
                               " exists and is not a regular file (a device, FIFO, socket or folder); choose "
                               "another output name.");
    }
    // Only a file still to be created is tested this way: "-o /dev/out.json" would otherwise leave
    // ordinary files among the devices.
    if (!fs::exists(target) && HoldsDeviceFiles(FolderOf(out.path))) {
      throw std::runtime_error("The " + std::string(out.role) + " " + out.path.string() +
                               " would be created among device files in " + FolderOf(out.path).string() +
                               "; choose another output name with -o.");
    }
  }
}

void CreateEmptyIterationLog(const fs::path& path) {
  // The guard is for bare file names, whose empty parent path cannot be created.
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  // O_TRUNC empties the log of an earlier run at once. O_NOCTTY keeps a terminal opened by this
  // name from becoming the controlling one.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) ThrowFileError("Unable to open iteration log file", path, errno);
  ::close(fd);
}

std::vector<fs::path> RemoveStaleTemporaryFiles(const BatchRunFiles& files, const EngineOptions& options) {
  std::error_code ec;
  const fs::path target = ReplacedFile(files.result, ec);
  // A result link that cannot be resolved means nothing is removed; this cleanup does not stop the
  // run.
  if (ec) return {};
  std::vector<fs::path> removed;
  for (fs::directory_iterator it(FolderOf(target), ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& candidate = it->path();
    const std::optional<pid_t> writer = WriterOf(target, candidate.filename().string());
    // The process's own files are kept, and so is a leftover whose process id has since been given
    // to another running process.
    if (!writer || !ProcessIsGone(*writer)) continue;
    std::error_code type_error;
    // Not through a link of that name, and never an input that happens to bear such a name.
    if (!fs::is_regular_file(fs::symlink_status(candidate, type_error)) || type_error) continue;
    if (SameFile(candidate, options.input_path) || SameFile(candidate, options.settings_path)) continue;
    // A file that cannot be deleted is skipped and not reported. parent_path is used here so that
    // a bare target gives a bare name without "./".
    if (::unlink(candidate.c_str()) == 0) removed.push_back(target.parent_path() / candidate.filename());
  }
  return removed;
}

void WriteFileReplacing(const fs::path& link_or_target, std::string_view text) {
  // Through a symbolic link the file it names is replaced, so the link stays a link.
  std::error_code link_error;
  const fs::path target = ReplacedFile(link_or_target, link_error);
  if (link_error) ThrowFileError("Unable to open output file", link_or_target, link_error.value());
  const fs::path folder = FolderOf(target);
  fs::path temporary;
  int fd = -1;
  int open_error = 0;
  for (int attempt = 0; fd < 0 && attempt < kTemporaryAttempts; ++attempt) {
    temporary = folder / TemporaryName(target, getpid(), attempt);
    // O_EXCL refuses any existing entry of that name, links included, so no other file is
    // overwritten. Only EEXIST moves on to the next attempt number; another error would repeat and
    // ends the loop.
    fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    open_error = errno;
    if (fd < 0 && open_error != EEXIST) break;
  }
  if (fd < 0) ThrowFileError("Unable to open output file", target, open_error);

  size_t written = 0;
  while (written < text.size()) {
    // write may take only part of the text, so the loop goes on from what was written, and an
    // interrupted call is repeated. A return of 0 is treated as an I/O error, as it would
    // otherwise loop forever.
    const ssize_t n = write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = n < 0 ? errno : EIO;
      close(fd);
      ThrowWriteError(target, temporary, error);
    }
    written += static_cast<size_t>(n);
  }
  // The data must reach the disk before the rename, or a crash could leave the target name on an
  // incomplete file.
  if (fsync(fd) != 0) {
    const int error = errno;
    close(fd);
    ThrowWriteError(target, temporary, error);
  }
  // close can still report a delayed write error, so its result is checked before the old file is
  // replaced.
  if (close(fd) != 0) ThrowWriteError(target, temporary, errno);
  // Replaces the target in one step, which needs both names on one file system; hence the
  // temporary file in the same folder.
  if (std::rename(temporary.c_str(), target.c_str()) != 0) ThrowWriteError(target, temporary, errno);
}

}  // namespace inversion
