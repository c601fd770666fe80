#include "gui/App_functions/default_settings.h"

#include <gtest/gtest.h>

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

// Files that cannot be used: the defaults apply, the old file is kept as .bak
// and the defaults are written over it, with one stdout line.
TEST(SettingsFile, UnusableFileIsKeptAsBackupAndReplacedByTheDefaults) {
  for (const char* content :
       {"{\"Inv_Nlayer\": 20, oops", "5", "null", "[1, 2]", "\"text\"", "\xEF\xBB\xBF{\"Inv_Nlayer\": 20}", ""}) {
    ScratchFolder dir;
    WriteWholeFile(dir / "Quarvel_settings.json", content);
    DefaultClass loaded;
    const std::string out = StdoutOf([&] { Load_Settings(loaded, dir.path()); });
    EXPECT_EQ(loaded, DefaultClass()) << content;
    EXPECT_EQ(Lines(out), 1u) << out;
    EXPECT_NE(out.find("Quarvel_settings.json.bak"), std::string::npos) << out;
    EXPECT_EQ(ReadWholeFile(dir / "Quarvel_settings.json.bak"), content);
    EXPECT_EQ(ReadWholeFile(dir / "Quarvel_settings.json"), kDefaultFile);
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
