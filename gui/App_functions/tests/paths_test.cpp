/*
 * Checks where the program looks for the engine's files and for local data, and how it empties a
 * folder, claims the engine's work folder and replaces a file in one step. The path tests compare
 * plain path values. The others act on a scratch folder of their own and then read back what is
 * left on disk, so leftovers and lost files both show up. Claims on the work folder last as long
 * as the object that holds them, so the braces in that test decide who holds the lock.
 */
#include "gui/App_functions/paths.h"

#include <gtest/gtest.h>

#include <QStandardPaths>

#include "gui/App_functions/tests/app_test_support.h"

namespace quarvel {
namespace {

namespace fs = std::filesystem;
using testing::ReadWholeFile;
using testing::ScopedEnv;
using testing::ScratchFolder;
using testing::StdoutOf;
using testing::WriteWholeFile;

TEST(Paths, EngineFilesLieInOrvexCodeOfTheProgramFolder) {
  EXPECT_EQ(GetOrvexExecutablePath("/opt/q"), fs::path("/opt/q/OrvexCode/OrvexInversion"));
  EXPECT_EQ(GetOrvexSettingsPath("/opt/q"), fs::path("/opt/q/OrvexCode/Orvex_settings_Quarvel.json"));
  EXPECT_TRUE(GetProgramFolder().is_absolute());
  EXPECT_FALSE(IsWindows());
}

TEST(Paths, LocalDataFolderFromLocalAppDataOrTheGenericDataFolder) {
  const fs::path generic = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation).toStdString();
  {
    ScopedEnv env("LOCALAPPDATA", "/tmp/appdata");
    EXPECT_EQ(GetLocalDataPath(), fs::path("/tmp/appdata"));
    EXPECT_EQ(GetLocalDataPath("Quarvel"), fs::path("/tmp/appdata/Quarvel"));
    // An empty name must add nothing. Joining an empty path would leave a trailing separator, and
    // fs::path does not take "/tmp/appdata/" as equal to "/tmp/appdata".
    EXPECT_EQ(GetLocalDataPath(""), fs::path("/tmp/appdata"));
  }
  // An empty variable counts as unset. Used as it is, it would give the relative path "Quarvel",
  // which depends on the working directory.
  for (const std::optional<std::string>& value : {std::optional<std::string>(""), std::optional<std::string>()}) {
    ScopedEnv env("LOCALAPPDATA", value);
    EXPECT_EQ(GetLocalDataPath("Quarvel"), generic / "Quarvel");
    EXPECT_TRUE(GetLocalDataPath().is_absolute());
  }
}

TEST(Paths, DeleteFolderFilesKeepsSubFolders) {
  ScratchFolder dir;
  WriteWholeFile(dir / "a.json", "1");
  WriteWholeFile(dir / "b.log", "2");
  fs::create_directory(dir / "sub");
  WriteWholeFile(dir / "sub" / "kept.txt", "3");
  // The link leads to a folder but is itself an entry to delete: the link goes, while its target
  // and kept.txt stay.
  fs::create_symlink(dir / "sub", dir / "link");
  const std::string out = StdoutOf([&] { DeleteFolderFiles(dir.path()); });
  EXPECT_EQ(out, "");
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir.path())) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"sub"});
  EXPECT_EQ(ReadWholeFile(dir / "sub" / "kept.txt"), "3");
  // A missing folder and a path that names a file are both accepted without an exception, and the
  // file survives.
  DeleteFolderFiles(dir / "missing");
  DeleteFolderFiles(dir / "sub" / "kept.txt");
  EXPECT_TRUE(fs::exists(dir / "sub" / "kept.txt"));
}

TEST(WorkFolder, OneProcessHoldsItAndASecondGetsItsOwnSubFolder) {
  ScratchFolder dir;
  const fs::path shared = dir / "Quarvel" / "Orvex_run_folder";
  fs::create_directories(shared / "old_sub");
  WriteWholeFile(shared / "fwr_output.json", "stale");
  {
    OrvexWorkFolder first = OrvexWorkFolder::Acquire(dir / "Quarvel");
    EXPECT_EQ(first.path(), shared);
    EXPECT_TRUE(first.is_shared_folder());
    EXPECT_FALSE(fs::exists(shared / "fwr_output.json"));
    EXPECT_TRUE(fs::exists(shared / "old_sub"));
    fs::path own;
    {
      // A second holder in this process stands for a second Quarvel: the lock is held.
      OrvexWorkFolder second = OrvexWorkFolder::Acquire(dir / "Quarvel");
      EXPECT_FALSE(second.is_shared_folder());
      own = second.path();
      EXPECT_EQ(own.parent_path(), shared);
      EXPECT_TRUE(fs::is_directory(own));
    }
    // The second holder's sub-folder goes when that holder leaves its scope, while the first still
    // has the lock.
    EXPECT_FALSE(fs::exists(own));
  }
  // The first holder is gone by now, so the shared folder can be claimed again.
  EXPECT_TRUE(OrvexWorkFolder::Acquire(dir / "Quarvel").is_shared_folder());
  EXPECT_THROW(OrvexWorkFolder::Acquire("relative/Quarvel"), std::runtime_error);
}

TEST(AtomicWrite, ReplacesTheFileOrFailsNamingIt) {
  for (Durability d : {Durability::kOnDisk, Durability::kScratch}) {
    ScratchFolder dir;
    WriteWholeFile(dir / "f.json", "old");
    WriteFileAtomically(dir / "f.json", "new", d);
    EXPECT_EQ(ReadWholeFile(dir / "f.json"), "new");
    // Nothing else is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    try {
      WriteFileAtomically(dir / "missing" / "f.json", "x", d);
      FAIL();
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("missing/f.json"), std::string::npos) << e.what();
    }
    // A folder in the file's place stays, and so does nothing of the failed write.
    fs::create_directory(dir / "taken");
    // The inner folder makes "taken" non-empty, so neither a rename nor a plain remove can clear
    // it away.
    fs::create_directory(dir / "taken" / "inside");
    EXPECT_THROW(WriteFileAtomically(dir / "taken", "x", d), std::runtime_error);
    EXPECT_TRUE(fs::is_directory(dir / "taken"));
    // The two entries are f.json and taken; a temporary file left by the failed write would make
    // three.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
  }
}

}  // namespace
}  // namespace quarvel
