#include "gui/App_functions/paths.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <system_error>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>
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

void DeleteFolderFiles(const fs::path& folder_path) {
  std::error_code ec;
  if (!fs::is_directory(folder_path, ec)) return;
  fs::directory_iterator it(folder_path, ec);
  if (ec) return;
  for (const fs::directory_entry& entry : it) {
    try {
      if (entry.is_symlink() || entry.is_regular_file()) fs::remove(entry.path());
    } catch (const std::exception& e) {
      std::cout << "Failed to delete " << entry.path().string() << ". Reason: " << e.what() << std::endl;
    }
  }
}

void WriteFileAtomically(const fs::path& path, const std::string& bytes, Durability durability) {
  if (durability == Durability::kScratch) {
    // Beside the file under a name of this process; renamed over it once complete.
    fs::path part = path;
    part += '.';
    part += std::to_string(QCoreApplication::applicationPid());
    part += ".part";
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    std::error_code ec;
    if (out) fs::rename(part, path, ec);
    if (!out || ec) {
      fs::remove(part, ec);
      throw std::runtime_error("Cannot write the file " + path.string() + ".");
    }
    return;
  }
  QSaveFile file(ToQString(path));
  if (!file.open(QIODevice::WriteOnly) ||
      file.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size()) ||
      !file.commit()) {
    throw std::runtime_error("Cannot write the file " + path.string() + ": " + file.errorString().toStdString() + ".");
  }
}

struct OrvexWorkFolder::Hold {
  std::unique_ptr<QLockFile> lock;
  std::unique_ptr<QTemporaryDir> own_folder;
};

OrvexWorkFolder::OrvexWorkFolder(fs::path path, bool shared, std::unique_ptr<Hold> hold)
    : path_(std::move(path)), shared_(shared), hold_(std::move(hold)) {}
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
  fs::path own = ToPath(hold->own_folder->path());
  return OrvexWorkFolder(own, false, std::move(hold));
}

}  // namespace quarvel
