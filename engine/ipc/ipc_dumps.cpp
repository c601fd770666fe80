// Dump files of the IPC server: <dump_dir>/<tag>_<counter as %06zu>.json, one per call, counted for the whole
// life of the server.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <system_error>

#include "engine/input/json_document_writer.h"
#include "engine/ipc/ipc_fd.h"
#include "engine/ipc/ipc_server.h"

namespace inversion {

namespace {

namespace fs = std::filesystem;

[[noreturn]] void ThrowErrno(const std::string& what, const fs::path& path) {
  throw fs::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}

// Makes every missing folder of the path with mode 0700 (existing folders are left as they are).
void MakeFolders(const fs::path& folder) {
  fs::path partial;
  for (const fs::path& part : folder) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) ThrowErrno("cannot create dump folder", partial);
  }
}

// Opens the dump folder itself, refusing a symlink, anything but a folder and a folder of another user.
int OpenOwnFolder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) ThrowErrno("cannot open dump folder (a symlink or file is refused)", folder);
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
    ::close(fd);
    throw fs::filesystem_error("dump folder is not a folder of this user", folder,
                               std::make_error_code(std::errc::permission_denied));
  }
  return fd;
}

// A write error after the file was opened goes unnoticed, as with any buffered file.
void WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

fs::path MakeIpcDumpDir() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d_%02d%02d%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                local.tm_hour, local.tm_min, local.tm_sec);
  return fs::temp_directory_path() / "Orvex_IPC_Dumps" / (std::string(stamp) + "_pid" + std::to_string(::getpid()));
}

void IpcServer::WriteIpcDump(const std::string& tag, const std::string& content) {
  if (!dump_enabled) return;
  try {
    MakeFolders(dump_dir);
    const UniqueFd folder(OpenOwnFolder(dump_dir));
    const std::uint64_t n = dump_counter++;
    char number[32];
    std::snprintf(number, sizeof number, "%06llu", static_cast<unsigned long long>(n));
    const std::string name = tag + "_" + number + ".json";
    const UniqueFd file(
        ::openat(folder.get(), name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.get() < 0) {
      if (logger) logger->Log(LogLevel::warn, "WARN ", "IPC dump: unable to open file: {}", (dump_dir / name).string());
      return;
    }
    WriteAll(file.get(), content);
  } catch (const std::exception& e) {
    if (logger) logger->Log(LogLevel::warn, "WARN ", "IPC dump failed: {}", std::string(e.what()));
  } catch (...) {
    if (logger) logger->Log(LogLevel::warn, "WARN ", "IPC dump failed: an unknown error");
  }
}

void IpcServer::DumpJson(const std::string& tag, const nlohmann::json& value) {
  if (!dump_enabled) return;
  std::string text;
  try {
    text = WriteJsonDocument(value, 2);
  } catch (const std::exception& e) {
    if (logger) logger->Log(LogLevel::warn, "WARN ", "IPC dump failed: {}", std::string(e.what()));
    return;
  }
  WriteIpcDump(tag, text);
}

}  // namespace inversion
