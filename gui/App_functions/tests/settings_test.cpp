#include "gui/App_functions/default_settings.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iostream>

#include "gui/App_functions/tests/app_test_support.h"

namespace quarvel {
namespace {

namespace fs = std::filesystem;
using testing::ReadWholeFile;
using testing::ScratchFolder;
using testing::StdoutOf;
using testing::WriteWholeFile;

const char kDefaultFile[] = R"({
    "Fwr_Max_DataError": 0.3,
    "Fwr_NoiseLevel_SingleTransient": 1e-08,
    "Fwr_Uniform_error": 0.03,
    "Help_url": "https://quarvel.example.org/documents/Quarvel_QuickstartGuide.pdf",
    "InstrumentType_StackTime": [
        [
            "Morvik",
            300
        ],
        [
            "Talune",
            30
        ],
        [
            "Dessar",
            5
        ],
        [
            "Yelmar",
            10
        ],
        [
            "Pondix",
            300
        ]
    ],
    "Inv_Layer1_Thk_Scaling": 0.15,
    "Inv_MaxDepth_Scaling": 60,
    "Inv_MisFit_Warning_Level": 1.5,
    "Inv_Nlayer": 30,
    "Inv_Tkh_1layer": -1,
    "Inv_Tkh_1layer_Text": "-1 -> Automatic",
    "Inv_Vertical_con": 1.8,
    "TrueMod_LayerMax": 50,
    "TrueMod_LayerMin": 2,
    "TrueMod_ResMax": 10000,
    "TrueMod_ResMin": 0.2,
    "TrueMod_ThkMax": 900,
    "TrueMod_ThkMin": 0.5
})";

// Bytes of address space the process holds now.
std::uintmax_t AddressSpaceInUse() {
  std::ifstream statm("/proc/self/statm");
  std::uintmax_t pages = 0;
  statm >> pages;
  return pages * static_cast<std::uintmax_t>(::sysconf(_SC_PAGESIZE));
}

size_t Lines(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

TEST(SettingsFile, FirstStartWritesTheDefaultsByteExact) {
  ScratchFolder dir;
  DefaultClass s;
  s.Inv_Nlayer = 7;
  const std::string out = StdoutOf([&] { Load_Settings(s, dir.path()); });
  EXPECT_EQ(out, "");
  EXPECT_EQ(s, DefaultClass());
  EXPECT_EQ(ReadWholeFile(dir / "Quarvel_settings.json"), kDefaultFile);
  EXPECT_EQ(DefaultClass().fields().size(), 18u);
  EXPECT_EQ(DefaultClass().fields().begin().key(), "InstrumentType_StackTime");
}

// Files that are read: the keys they hold apply (or keep their default with one
// stdout line each); the file itself is never rewritten.
TEST(SettingsFile, LoadCasesOfReadableFiles) {
  const struct {
    const char* content;
    std::function<void(DefaultClass&)> expect;  // turns the defaults into the expected record
    size_t stdout_lines;
  } cases[] = {
      {R"({"Inv_Nlayer": 20})", [](DefaultClass& d) { d.Inv_Nlayer = 20; }, 0},
      {R"({"Unknown": 1, "inv_nlayer": 20})", [](DefaultClass&) {}, 0},
      {R"({"Inv_Nlayer": 20, "Inv_Nlayer": 25})", [](DefaultClass& d) { d.Inv_Nlayer = 25; }, 0},
      {R"({"Inv_Tkh_1layer_Text": "edited note", "Inv_Tkh_1layer": 2.5, "TrueMod_ResMax": 5000.5})",
       [](DefaultClass& d) {
         d.Inv_Tkh_1layer_Text = std::string("edited note");
         d.Inv_Tkh_1layer = 2.5;
         d.TrueMod_ResMax = 5000.5;
       },
       0},
      {R"({"InstrumentType_StackTime": [["MORVIK", 120]]})",
       [](DefaultClass& d) {
         d.InstrumentType_StackTime = {{"MORVIK", 120}};
       },
       0},
      {R"({"Inv_Nlayer": "abc"})", [](DefaultClass&) {}, 1},
      {R"({"Inv_Nlayer": 20.0, "Inv_Nlayer_": 1})", [](DefaultClass&) {}, 1},
      {R"({"Inv_Nlayer": 1, "TrueMod_LayerMax": 129, "TrueMod_ResMin": 0, "Inv_MaxDepth_Scaling": -60})",
       [](DefaultClass&) {}, 4},
      {R"({"TrueMod_LayerMin": 60})", [](DefaultClass&) {}, 1},
      {R"({"TrueMod_LayerMin": 60, "TrueMod_LayerMax": 70, "Inv_Nlayer": 128})",
       [](DefaultClass& d) {
         d.TrueMod_LayerMin = 60;
         d.TrueMod_LayerMax = 70;
         d.Inv_Nlayer = 128;
       },
       0},
      {R"({"TrueMod_ThkMin": 10, "TrueMod_ThkMax": 5})", [](DefaultClass&) {}, 2},
      {R"({"InstrumentType_StackTime": [["Morvik", 300, 1]], "Help_url": 5})", [](DefaultClass&) {}, 2},
      {R"({"InstrumentType_StackTime": [["Morvik", 0]], "Fwr_Max_DataError": -0.5})", [](DefaultClass&) {}, 2},
      // Subnormal numbers, which the engine takes for 0, keep the defaults;
      // the smallest normal number and 0 where 0 is allowed are taken.
      {R"({"Inv_Vertical_con": 5e-324, "Inv_Tkh_1layer": 1e-310, "Fwr_Uniform_error": -4e-320,
          "InstrumentType_StackTime": [["Morvik", 2e-310]]})",
       [](DefaultClass&) {}, 4},
      {R"({"Inv_Vertical_con": 2.2250738585072014e-308, "Fwr_Uniform_error": 0})",
       [](DefaultClass& d) {
         d.Inv_Vertical_con = 2.2250738585072014e-308;
         d.Fwr_Uniform_error = 0;
       },
       0},
  };
  for (const auto& c : cases) {
    ScratchFolder dir;
    WriteWholeFile(dir / "Quarvel_settings.json", c.content);
    DefaultClass loaded;
    const std::string out = StdoutOf([&] { Load_Settings(loaded, dir.path()); });
    DefaultClass expected;
    c.expect(expected);
    EXPECT_EQ(loaded, expected) << c.content;
    EXPECT_EQ(Lines(out), c.stdout_lines) << c.content << "\n" << out;
    EXPECT_EQ(ReadWholeFile(dir / "Quarvel_settings.json"), c.content);
    EXPECT_FALSE(fs::exists(dir / "Quarvel_settings.json.bak"));
  }
}

// Files that were read but cannot be used: the defaults apply, the old file is
// kept as .bak and the defaults are written over it, with one stdout line
// that gives the reason.
TEST(SettingsFile, UnusableFileIsKeptAsBackupAndReplacedByTheDefaults) {
  const struct {
    const char* content;
    const char* reason;
  } cases[] = {
      {"{\"Inv_Nlayer\": 20, oops", "it is not valid JSON: "},
      {"5", "it does not hold one JSON object"},
      {"null", "it does not hold one JSON object"},
      {"[1, 2]", "it does not hold one JSON object"},
      {"\"text\"", "it does not hold one JSON object"},
      {"\xEF\xBB\xBF{\"Inv_Nlayer\": 20}", "it starts with a byte-order mark"},
      {"", "it is not valid JSON: "},
      {"{\n    \"Inv_Vertical_con\": 1e400\n}",
       "it holds the number 1e400 at line 2, column 25, which is beyond the range of a double (about 1.8e308))"},
  };
  for (const auto& c : cases) {
    ScratchFolder dir;
    WriteWholeFile(dir / "Quarvel_settings.json", c.content);
    DefaultClass loaded;
    const std::string out = StdoutOf([&] { Load_Settings(loaded, dir.path()); });
    EXPECT_EQ(loaded, DefaultClass()) << c.content;
    EXPECT_EQ(Lines(out), 1u) << out;
    EXPECT_TRUE(out.starts_with(std::string("Quarvel_settings.json cannot be used (") + c.reason)) << out;
    EXPECT_NE(out.find("Quarvel_settings.json.bak"), std::string::npos) << out;
    EXPECT_EQ(ReadWholeFile(dir / "Quarvel_settings.json.bak"), c.content);
    EXPECT_EQ(ReadWholeFile(dir / "Quarvel_settings.json"), kDefaultFile);
  }
}

// The copy of an unusable file and the defaults written after it replace
// links in their places; the files the links lead to stay as they were.
TEST(SettingsFile, BackupAndDefaultsReplaceLinksAndNeverWriteThroughThem) {
  ScratchFolder dir;
  WriteWholeFile(dir / "mine.json", "{\"Inv_Nlayer\": 20, oops");
  WriteWholeFile(dir / "other.txt", "precious");
  fs::create_symlink(dir / "mine.json", dir / "Quarvel_settings.json");
  fs::create_symlink(dir / "other.txt", dir / "Quarvel_settings.json.bak");
  DefaultClass loaded;
  const std::string out = StdoutOf([&] { Load_Settings(loaded, dir.path()); });
  EXPECT_EQ(loaded, DefaultClass());
  EXPECT_EQ(Lines(out), 1u) << out;
  EXPECT_EQ(ReadWholeFile(dir / "other.txt"), "precious");
  EXPECT_EQ(ReadWholeFile(dir / "mine.json"), "{\"Inv_Nlayer\": 20, oops");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "Quarvel_settings.json.bak")));
  EXPECT_EQ(ReadWholeFile(dir / "Quarvel_settings.json.bak"), "{\"Inv_Nlayer\": 20, oops");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "Quarvel_settings.json")));
  EXPECT_EQ(ReadWholeFile(dir / "Quarvel_settings.json"), kDefaultFile);
}

// A FIFO, a link to an endless device and a huge sparse file are refused
// without being read: the load runs in a child that an alarm ends if it
// blocks and an address-space limit ends if it reads the file into memory.
// It must end with the defaults and no copy. The FIFO and the device are no
// user file and are replaced; the sparse file is a regular file that cannot
// be read whole, and it stays as it is.
TEST(SettingsFileDeathTest, FilesThatCannotBeReadSafelyAreRefusedUnread) {
  constexpr std::uintmax_t kSparseSize = std::uintmax_t{1} << 30;
  const struct {
    const char* kind;
    std::function<void(const fs::path&)> make;
    const char* line;
    bool kept;
  } cases[] = {
      {"fifo", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); },
       "cannot be used \\(it is not a regular file\\); no copy of it is kept", false},
      {"device", [](const fs::path& f) { fs::create_symlink("/dev/zero", f); },
       "cannot be used \\(it is not a regular file\\); no copy of it is kept", false},
      {"sparse",
       [](const fs::path& f) {
         WriteWholeFile(f, "{}");
         fs::resize_file(f, kSparseSize);
       },
       "cannot be read whole \\(it is larger than 1 MiB\\); Quarvel starts with the defaults and leaves the file "
       "as it is",
       true},
  };
  for (const auto& c : cases) {
    ScratchFolder dir;
    const fs::path file = dir / "Quarvel_settings.json";
    c.make(file);
    EXPECT_EXIT(
        {
          ::alarm(60);
          // A load that wrote through the link would replace the device itself; as nobody, it cannot.
          if (::geteuid() == 0) {
            fs::permissions(dir.path(), fs::perms::all);
            if (!fs::is_symlink(file)) fs::permissions(file, fs::perms::all);
            testing::BecomeNobody();
          }
          rlimit limit{};
          ::getrlimit(RLIMIT_AS, &limit);
          limit.rlim_cur = AddressSpaceInUse() + (std::uintmax_t{256} << 20);
          ::setrlimit(RLIMIT_AS, &limit);
          std::cout.rdbuf(std::cerr.rdbuf());
          DefaultClass loaded;
          loaded.Inv_Nlayer = 9;
          Load_Settings(loaded, dir.path());
          const bool regular = fs::is_regular_file(fs::symlink_status(file));
          const bool as_expected =
              regular && (c.kept ? fs::file_size(file) == kSparseSize : fs::file_size(file) < 4096);
          std::_Exit(loaded == DefaultClass() && as_expected && !fs::exists(dir / "Quarvel_settings.json.bak") ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), std::string("Quarvel_settings.json ") + c.line)
        << c.kind;
  }
}

TEST(SettingsFile, ProgramFolderThatCannotBeWrittenGoesOnWithTheDefaults) {
  ScratchFolder dir;
  DefaultClass loaded;
  loaded.Inv_Nlayer = 9;
  std::string out = StdoutOf([&] { Load_Settings(loaded, dir / "missing"); });
  EXPECT_EQ(loaded, DefaultClass());
  EXPECT_EQ(Lines(out), 1u) << out;
  EXPECT_NE(out.find("goes on with the defaults"), std::string::npos) << out;

  // A folder in the file's place can be neither read, kept nor replaced.
  fs::create_directory(dir / "Quarvel_settings.json");
  out = StdoutOf([&] { Load_Settings(loaded, dir.path()); });
  EXPECT_EQ(loaded, DefaultClass());
  EXPECT_EQ(Lines(out), 2u) << out;
  EXPECT_TRUE(fs::is_directory(dir / "Quarvel_settings.json"));
  EXPECT_THROW(Save_Settings(loaded, dir.path()), std::runtime_error);
}

}  // namespace
}  // namespace quarvel
