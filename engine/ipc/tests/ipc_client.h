// Test and benchmark helpers for the IPC mode: a machine-wide lock on the port, the real launcher started as a
// server process, ended by its pid when a test leaves it running, its peak memory, and a loopback client that
// reads replies framed like requests.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/ipc/ipc_framing.h"
#include "launcher/tests/run_program.h"

namespace inversion::testing {

constexpr int kIpcTestPort = 65432;

// Holds the protocol's port for this process: an exclusive lock on a file in the temporary folder, which every
// test and benchmark that binds the port takes first, so test runs of other build trees on the same machine wait
// for each other (ctest's RESOURCE_LOCK covers one test run only).
class PortLock {
 public:
  PortLock() {
    const std::string path =
        (std::filesystem::temp_directory_path() / ("orvex_ipc_port_" + std::to_string(kIpcTestPort) + ".lock"))
            .string();
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0) throw std::runtime_error("Cannot open the port lock file " + path + ".");
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) throw std::runtime_error("Cannot lock " + path + ".");
    }
  }
  ~PortLock() { ::close(fd_); }
  PortLock(const PortLock&) = delete;
  PortLock& operator=(const PortLock&) = delete;

 private:
  int fd_ = -1;
};

// Peak resident set of a process in KiB (VmHWM), from /proc; -1 when it cannot be read.
inline long PeakRssKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// The launcher in IPC mode with the given arguments, standard output and error going to files in `folder`.
class ServerProcess {
 public:
  // With closed_stdout the server's standard output is a pipe whose reader has gone.
  ServerProcess(const std::vector<std::string>& args, const std::filesystem::path& folder, bool closed_stdout = false)
      : folder_(folder) {
    const std::string program = quarvel_test::Launcher().string();
    int pipe_ends[2] = {-1, -1};
    if (closed_stdout && ::pipe(pipe_ends) != 0) throw std::runtime_error("pipe failed.");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed.");
    if (pid_ == 0) {
      std::vector<std::string> storage{program};
      storage.insert(storage.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (std::string& s : storage) argv.push_back(s.data());
      argv.push_back(nullptr);
      if (::chdir(folder.c_str()) != 0 || !std::freopen("server.out", "w", stdout) ||
          !std::freopen("server.err", "w", stderr)) {
        _exit(127);
      }
      if (closed_stdout) {
        ::dup2(pipe_ends[1], STDOUT_FILENO);
        ::close(pipe_ends[0]);
        ::close(pipe_ends[1]);
      }
      ::execv(program.c_str(), argv.data());
      _exit(127);
    }
    if (closed_stdout) {
      ::close(pipe_ends[0]);
      ::close(pipe_ends[1]);
    }
  }
  ~ServerProcess() {
    if (pid_ > 0 && !exit_code_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  pid_t pid() const { return pid_; }

  // The exit code once the process has ended; a process still running after the wait is killed (code -1).
  int Wait(std::chrono::seconds limit = std::chrono::seconds(60)) {
    if (exit_code_) return *exit_code_;
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > end) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        return *(exit_code_ = -1);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return *(exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  }
  bool Running() { return !exit_code_ && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

  std::string Err() const { return quarvel_test::ReadWholeFile(folder_ / "server.err"); }

 private:
  std::filesystem::path folder_;
  pid_t pid_ = -1;
  std::optional<int> exit_code_;
};

// One connection to the server, with a receive time-out so a missing reply fails instead of hanging.
class IpcClient {
 public:
  // Connects, retrying while the server starts.
  explicit IpcClient(std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(kIpcTestPort);
      ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
      if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) break;
      ::close(fd_);
      if (std::chrono::steady_clock::now() > end) throw std::runtime_error("Cannot connect to the IPC server.");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const int on = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    const timeval timeout{60, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  ~IpcClient() { ::close(fd_); }
  IpcClient(const IpcClient&) = delete;
  IpcClient& operator=(const IpcClient&) = delete;

  // Sends every byte; false when the connection failed.
  bool Send(const std::string& bytes) {
    for (size_t done = 0; done < bytes.size();) {
      const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  // The next reply, or nothing when the server closed the connection (or the time-out passed).
  std::optional<std::string> Reply() {
    for (;;) {
      if (auto reply = replies_.Next()) return reply;
      char chunk[65536];
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return std::nullopt;
      replies_.Append(std::string_view(chunk, static_cast<size_t>(n)));
    }
  }

  // Exactly n bytes as they arrive (for replies that must come back to back), or fewer when the connection ends.
  std::string ReadBytes(size_t n) {
    std::string bytes;
    while (bytes.size() < n) {
      char chunk[65536];
      const ssize_t got = ::recv(fd_, chunk, std::min(sizeof chunk, n - bytes.size()), 0);
      if (got <= 0) break;
      bytes.append(chunk, static_cast<size_t>(got));
    }
    return bytes;
  }

  // True when the server has closed the connection and sent nothing more.
  bool Closed() {
    char byte;
    return replies_.pending() == 0 && ::recv(fd_, &byte, 1, 0) == 0;
  }

  // Sends the request and returns its reply ("" when none came).
  std::string Call(const std::string& request) {
    if (!Send(request)) return "";
    return Reply().value_or("");
  }

 private:
  int fd_ = -1;
  RequestFramer replies_;
};

}  // namespace inversion::testing
