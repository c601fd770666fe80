/*
 * Works out where the engine, its settings and its work folder lie, and does the file handling
 * that runs in that folder rely on. OrvexWorkFolder::Acquire ties the parts together: it creates
 * the shared folder, tries the lock beside it, and either empties the folder as its holder or
 * makes a sub-folder for this process. DeleteFolderFiles and WriteFileAtomically use POSIX calls
 * directly, which lets them control how links are treated and when data is flushed.
 */
#include "gui/App_functions/paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <regex>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace quarvel {

namespace fs = std::filesystem;

namespace {

QString ToQString(const fs::path& path) { return QString::fromStdString(path.string()); }
fs::path ToPath(const QString& text) { return fs::path(text.toStdString()); }

}  // namespace

fs::path GetProgramFolder() {
  const QString dir = QCoreApplication::applicationDirPath();
  // canonicalFilePath is empty for a path that does not exist; the unresolved folder is used then.
  const QString resolved = QFileInfo(dir).canonicalFilePath();
  return ToPath(resolved.isEmpty() ? dir : resolved);
}

fs::path GetOrvexExecutablePath(const fs::path& program_folder) {
  return program_folder / "OrvexCode" / "OrvexInversion";
}

fs::path GetOrvexSettingsPath(const fs::path& program_folder) {
  return program_folder / "OrvexCode" / "Orvex_settings_Quarvel.json";
}

fs::path GetLocalDataPath(const std::optional<std::string>& parent_folder) {
  const char* env = std::getenv("LOCALAPPDATA");
  fs::path base =
      env && *env ? fs::path(env) : ToPath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
  if (parent_folder && !parent_folder->empty()) base /= *parent_folder;
  return base;
}

bool IsOrvexRunFileName(const std::string& name) {
  // fwr/inv: the job, its ".<pid>.part" while written, the engine's result
  // and its ".<pid>-<n>.tmp" while written, the logs.
  static const std::regex own(
      R"((fwr|inv)(\.json|\.json\.[0-9]+\.part|_output\.json|_output\.json\.[0-9]+-[0-9]+\.tmp|\.log|\.err|_ite\.log))");
  // The whole name must match: fwr.json.4711.part does, fwr.json.bak does not.
  return std::regex_match(name, own);
}

void DeleteFolderFiles(const fs::path& folder_path) {
  // The folder is held open and its entries are taken by name inside it, so
  // a link put in its place meanwhile leads nowhere else.
  int dir_fd = ::open(folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat link {};
  // O_NOFOLLOW makes the open fail on a link, and lstat tells that case from a missing folder.
  // Only then is the folder opened through the link, with the stricter name filter below.
  const bool linked = dir_fd < 0 && ::lstat(folder_path.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
  if (linked) dir_fd = ::open(folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return;  // missing or no folder
  // From here the stream owns dir_fd, and closedir closes both; the descriptor serves fstatat and
  // unlinkat until then.
  DIR* dir = ::fdopendir(dir_fd);
  if (!dir) {
    ::close(dir_fd);
    return;
  }
  if (linked) {
    std::cout << "The work folder " << folder_path.string()
              << " is a link: only Quarvel's job, result and log files are deleted in it." << std::endl;
  }
  // Names first: deleting while the folder is read may skip entries.
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (linked && !IsOrvexRunFileName(name)) continue;
    names.push_back(name);
  }
  for (const std::string& name : names) {
    struct stat info {};
    // A link is looked at, and deleted, as itself, never through.
    if (::fstatat(dir_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(info.st_mode) &&
        !S_ISLNK(info.st_mode)) {
      continue;
    }
    // An entry already gone counts as deleted. One whose fstatat failed also comes here, so a
    // lasting error is still reported.
    if (::unlinkat(dir_fd, name.c_str(), 0) != 0 && errno != ENOENT) {
      std::cout << "Failed to delete " << (folder_path / name).string() << ". Reason: " << std::strerror(errno)
                << std::endl;
    }
  }
  ::closedir(dir);
}

void WriteFileAtomically(const fs::path& path, const std::string& bytes, Durability durability) {
  // Beside the file under a name of this process, then renamed over it: a
  // link in the file's place is replaced, never written through.
  fs::path part = path;
  part += '.';
  part += std::to_string(QCoreApplication::applicationPid());
  part += ".part";
  const auto error_text = [&](int error) {
    return "Cannot write the file " + path.string() + ": " + std::strerror(error) + ".";
  };
  // The error number is passed by value, so the clean-up calls cannot change it before the message
  // is built.
  const auto fail = [&](int error) {
    ::unlink(part.c_str());
    throw std::runtime_error(error_text(error));
  };
  const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) throw std::runtime_error(error_text(errno));
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of zero bytes sets no errno; EIO stands in for it, and the loop ends instead of
      // spinning.
      const int error = n < 0 ? errno : EIO;
      ::close(fd);
      fail(error);
    }
    written += static_cast<size_t>(n);
  }
  // Flushed before the rename, so the final name does not come to stand for data that is not yet
  // on the disk.
  if (durability == Durability::kOnDisk && ::fsync(fd) != 0) {
    const int error = errno;
    ::close(fd);
    fail(error);
  }
  if (::close(fd) != 0) fail(errno);
  if (std::rename(part.c_str(), path.c_str()) != 0) fail(errno);
}

// Keeps the claim on the folder: the lock for the holder of the shared folder, the temporary
// folder otherwise. Destroying it releases the lock or removes the temporary folder with its
// contents.
struct OrvexWorkFolder::Hold {
  std::unique_ptr<QLockFile> lock;
  std::unique_ptr<QTemporaryDir> own_folder;
};

OrvexWorkFolder::OrvexWorkFolder(fs::path path, bool shared, std::unique_ptr<Hold> hold)
    : path_(std::move(path)), shared_(shared), hold_(std::move(hold)) {}
// Defaulted here, where Hold is complete, since unique_ptr needs that to destroy it.
OrvexWorkFolder::OrvexWorkFolder(OrvexWorkFolder&&) noexcept = default;
OrvexWorkFolder& OrvexWorkFolder::operator=(OrvexWorkFolder&&) noexcept = default;
OrvexWorkFolder::~OrvexWorkFolder() = default;

OrvexWorkFolder OrvexWorkFolder::Acquire(const fs::path& local_data_path) {
  if (local_data_path.is_relative()) {
    throw std::runtime_error("The work folder must lie under an absolute folder, not " + local_data_path.string() +
                             ".");
  }
  const fs::path folder = local_data_path / "Orvex_run_folder";
  fs::create_directories(folder);
  auto hold = std::make_unique<Hold>();
  hold->lock = std::make_unique<QLockFile>(ToQString(local_data_path / "Orvex_run_folder.lock"));
  hold->lock->setStaleLockTime(0);  // a lock is stale only when its process is gone
  // Tries once without waiting. The folder is emptied only under the lock, because another holder
  // may have a run going in it; the lock file lies beside the folder, out of reach of that
  // deletion.
  if (hold->lock->tryLock(0)) {
    DeleteFolderFiles(folder);
    return OrvexWorkFolder(folder, true, std::move(hold));
  }
  hold->lock.reset();
  hold->own_folder = std::make_unique<QTemporaryDir>(ToQString(folder / "process-XXXXXX"));
  if (!hold->own_folder->isValid()) {
    throw std::runtime_error("The work folder " + folder.string() +
                             " is in use by another Quarvel, and no folder of this process could be made in it.");
  }
  // Taken before hold is moved into the result.
  fs::path own = ToPath(hold->own_folder->path());
  return OrvexWorkFolder(own, false, std::move(hold));
}

}  // namespace quarvel
