// Where Quarvel's files lie: the program folder (the executable's folder,
// links resolved) with the engine in OrvexCode/, and the per-user work folder
// in which the engine runs. Every path is worked out when it is asked for.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace quarvel {

// The running program's folder, absolute with links resolved. Needs a
// QCoreApplication.
std::filesystem::path GetProgramFolder();

// OrvexCode/OrvexInversion in the program folder; checks nothing.
std::filesystem::path GetOrvexExecutablePath(const std::filesystem::path& program_folder = GetProgramFolder());
// OrvexCode/Orvex_settings_Quarvel.json in the program folder; checks nothing.
std::filesystem::path GetOrvexSettingsPath(const std::filesystem::path& program_folder = GetProgramFolder());

// The per-user local data folder: LOCALAPPDATA when it is set and not empty,
// else the platform's generic data folder (~/.local/share on Linux); joined
// with `parent_folder` when that is given and not empty. Creates nothing.
std::filesystem::path GetLocalDataPath(const std::optional<std::string>& parent_folder = std::nullopt);

// Whether a file name is one that Quarvel or the engine writes into the work
// folder: fwr or inv with ".json", "_output.json", ".log", ".err" or
// "_ite.log", and the temporary names of the job and the result while they
// are written.
bool IsOrvexRunFileName(const std::string& name);

// Deletes the regular files and links directly inside `folder_path`; a link
// is deleted itself, never what it leads to, and sub-folders stay. When
// `folder_path` is itself a link, the folder is not Quarvel's own: only the
// names of IsOrvexRunFileName are deleted in it, and one line on standard
// output says so. An entry that cannot be deleted prints "Failed to delete
// <path>. Reason: <text>" and the rest are still deleted. A path that does
// not exist or is no folder is left alone.
void DeleteFolderFiles(const std::filesystem::path& folder_path);

// The engine child starts without a console window on Windows only.
constexpr bool IsWindows() { return false; }

// Whether a written file must be on the disk when the write returns: settings
// and models are; the engine's job files, read back at once and written anew
// for every run, need not wait for the disk.
enum class Durability { kOnDisk, kScratch };

// Replaces `path` with `bytes` in one step (written beside it, then renamed),
// so a reader never meets half a file and a link in its place is replaced,
// never written through. Throws std::runtime_error naming the
// file when it cannot be written.
void WriteFileAtomically(const std::filesystem::path& path, const std::string& bytes,
                         Durability durability = Durability::kOnDisk);

// The work folder of this Quarvel process: Quarvel/Orvex_run_folder under the
// local data folder, emptied and created when taken. One process holds it
// through a lock file beside it; a second process gets its own sub-folder
// inside it, removed again when the second process lets it go.
class OrvexWorkFolder {
 public:
  static OrvexWorkFolder Acquire(const std::filesystem::path& local_data_path = GetLocalDataPath("Quarvel"));
  OrvexWorkFolder(OrvexWorkFolder&&) noexcept;
  OrvexWorkFolder& operator=(OrvexWorkFolder&&) noexcept;
  ~OrvexWorkFolder();

  const std::filesystem::path& path() const { return path_; }
  // False when another process held the shared folder.
  bool is_shared_folder() const { return shared_; }

 private:
  struct Hold;
  OrvexWorkFolder(std::filesystem::path path, bool shared, std::unique_ptr<Hold> hold);
  std::filesystem::path path_;
  bool shared_ = false;
  std::unique_ptr<Hold> hold_;
};

}  // namespace quarvel
