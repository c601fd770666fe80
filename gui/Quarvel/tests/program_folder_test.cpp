// The build lays out the program folder as the package ships it.
#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

TEST(ProgramFolder, HoldsEveryDeliverable) {
  const fs::path root = QUARVEL_PROGRAM_DIR;
  const char* files[] = {"Quarvel",
                         "Icon_Quarvel.png",
                         "OrvexCode/OrvexInversion",
                         "OrvexCode/OrvexInversionCore_sse2.so",
                         "OrvexCode/OrvexInversionCore_avx2.so",
                         "OrvexCode/Orvex_settings.json",
                         "OrvexCode/Orvex_settings_Quarvel.json"};
  for (const char* f : files) EXPECT_TRUE(fs::is_regular_file(root / f)) << f;
  for (const char* f : {"Quarvel", "OrvexCode/OrvexInversion"}) {
    EXPECT_NE(fs::status(root / f).permissions() & fs::perms::owner_exec, fs::perms::none) << f;
  }
}

TEST(ProgramFolder, ShipsTheSourceSystemFiles) {
  const fs::path shipped = fs::path(QUARVEL_PROGRAM_DIR) / "Systems_wqs";
  size_t count = 0;
  for (const auto& entry : fs::directory_iterator(fs::path(QUARVEL_SOURCE_DIR) / "Systems_wqs")) {
    if (entry.path().extension() != ".wqs") continue;
    ++count;
    EXPECT_TRUE(fs::is_regular_file(shipped / entry.path().filename())) << entry.path().filename();
  }
  // The GUI's default selection takes the 9th and 17th system of the sorted list.
  EXPECT_GE(count, 17u);
}
