/*
 * Checks the text format of model files from both ends: the exact bytes written, and which texts
 * are read back or refused with which message. Most cases hand strings straight to the parser,
 * with the limits passed in as settings. Real files in a scratch folder serve only where the disk
 * matters, as in the round trip, a failing write, or paths that are no regular file. A failed load
 * throws ModelFileError, whose text the tests compare in most places.
 */
#include "gui/Quarvel/model_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include <sys/stat.h>

#include "gui/App_functions/tests/app_test_support.h"

namespace quarvel {
namespace {

namespace fs = std::filesystem;
using testing::ReadWholeFile;
using testing::ScratchFolder;
using testing::WriteWholeFile;

// The first column is padded to 12 characters and followed by one blank. Rounding works on the
// stored binary value: 1.005 lies just below the tie and gives 1.00, 0.005 lies just above and
// gives 0.01, and 123456789.125 is an exact tie that goes to the even digit.
TEST(ModelFile, DefaultModelBytes) {
  EXPECT_EQ(ModelFileText({80, 30, 150}, {70, 140}),
            "Resistivity  Thickness\r\n"
            "80.00        70.00\r\n"
            "30.00        140.00\r\n"
            "150.00       9999.00\r\n");
  // Wide numbers are written in full; rounding is to two decimals.
  EXPECT_EQ(ModelFileText({123456789.125, 0.005}, {1.005}),
            "Resistivity  Thickness\r\n123456789.12 1.00\r\n0.01         9999.00\r\n");
  // A number of 16 characters overruns the padding, but the blank still separates the columns.
  // With no thicknesses given, both rows get 9999.00.
  EXPECT_EQ(ModelFileText({1e12, 5}, {}),
            "Resistivity  Thickness\r\n1000000000000.00 9999.00\r\n5.00         9999.00\r\n");
}

TEST(ModelFile, NameCompletion) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"model", "model.txt"},   {"model.TXT", "model.TXT"}, {"model.dat", "model.dat.txt"},
               {"/a/b.Txt", "/a/b.Txt"}, {"txt", "txt.txt"},         {"/a.txt/m", "/a.txt/m.txt"}};
  // Only the extension of the last path part counts: "txt" has no dot and /a.txt/m has its dot in
  // the folder, so both get .txt added.
  for (const auto& c : cases) EXPECT_EQ(CompleteModelFileName(c.in), fs::path(c.out)) << c.in;
}

TEST(ModelFile, SaveThenLoadRoundsToTwoDecimals) {
  ScratchFolder dir;
  TrueModClass model;
  model.Res_start = {80.123, 30, 150.555, 12};
  model.Thk_start = {70.006, 140, 2.5};
  SaveModelFile(dir / "m.txt", model);
  // The 9999.00 written for the fourth layer is above the thickness limit of 900, yet the file
  // loads, because the last thickness is neither checked against the limits nor kept.
  const ModelFileContent back = LoadModelFile(dir / "m.txt", DefaultClass());
  EXPECT_EQ(back.Res, (std::vector<double>{80.12, 30, 150.56, 12}));
  EXPECT_EQ(back.Thk, (std::vector<double>{70.01, 140, 2.5}));
  // A failed write leaves the old file.
  fs::create_directory(dir / "folder.txt");
  // A folder in the target's place makes the write fail whatever the permissions are.
  EXPECT_THROW(SaveModelFile(dir / "folder.txt", model), std::runtime_error);
  EXPECT_TRUE(fs::is_directory(dir / "folder.txt"));
}

// Files that load, with the model they give.
TEST(ModelFile, LenientLayout) {
  const struct {
    const char* text;
    std::vector<double> res, thk;
  } cases[] = {
      {"80 70\n30 140\n150 9999\n", {80, 30, 150}, {70, 140}},        // no header
      {"Resistivity  Thickness\r\n80 70\r\n150 0", {80, 150}, {70}},  // no final line end
      {"h h\r\r  \t\n8e1\t70 x y\n\n+.5 1.5e1\r150 -1\n", {80, 0.5, 150}, {70, 15}},
      {"h h\n80 70\n150 nan\n", {80, 150}, {70}},
      {"h h\n80 70\n150 -inf\n", {80, 150}, {70}},
      {"\xEF\xBB\xBF"
       "80 70\n150 1\n",
       {80, 150},
       {70}},  // one byte-order mark dropped
      {"h h\n0.2 0.5\n10000 900\n1e4 1e999\n", {0.2, 10000, 10000}, {0.5, 900}},
      {"a\xC2\xA0"
       "b\n80\xE2\x80\x83"
       "70\n150 1\n",
       {80, 150},
       {70}},  // non-ASCII white space
  };
  // Only the first two fields of a row count, blank lines are skipped, and a lone CR ends a line.
  // The limits themselves are allowed. The last thickness must be a number, but may be zero,
  // negative, NaN or overflow to infinity as 1e999 does.
  for (const auto& c : cases) {
    const ModelFileContent m = ParseModelText(c.text, DefaultClass());
    EXPECT_EQ(m.Res, c.res) << c.text;
    EXPECT_EQ(m.Thk, c.thk) << c.text;
  }
}

// Line 1 is a header only when it holds no number: a line 1 that converts is
// a layer, and one with a number that does not convert is an error, never a
// layer dropped in silence.
TEST(ModelFile, FirstLineIsAHeaderOnlyWithoutNumbers) {
  const std::string rest = "\n500 140\n150 9999\n";
  const struct {
    std::string line1;
    size_t layers;  // 0: "Invalid numeric value in model file at line 1"
  } cases[] = {
      {"Resistivity  Thickness", 2},
      {"Rho (ohm-m)\tThickness (m)", 2},
      {"80 70", 3},
      {"5,0 70", 0},
      {"80 thick", 0},
      {"inf thick", 0},
      {"rho 1e2", 0},
      {"\xEF\xBB\xBF\xEF\xBB\xBF"
       "80 70",
       0},  // a second byte-order mark is part of the first field
  };
  for (const auto& c : cases) {
    const std::string text = c.line1 + rest;
    try {
      // A text that loads has at least two layers, so a case marked 0 fails here if nothing is
      // thrown.
      EXPECT_EQ(ParseModelText(text, DefaultClass()).Res.size(), c.layers) << c.line1;
    } catch (const ModelFileError& e) {
      EXPECT_EQ(c.layers, 0u) << c.line1 << ": " << e.what();
      EXPECT_STREQ(e.what(), "Invalid numeric value in model file at line 1") << c.line1;
    }
  }
}

// Each row lies inside the default limits, so only the number of layers can make such a text fail.
std::string Layers(int n) {
  std::string text = "Resistivity  Thickness\n";
  for (int i = 0; i < n; ++i) text += "100 10\n";
  return text;
}

// Files that fail, with the text that follows "Unable to load model file:\n".
TEST(ModelFile, RulesAndLimits) {
  const struct {
    std::string text;
    const char* error;
  } cases[] = {
      {"Model\n80 70\n150 1\n", "Invalid model file format at line 1"},
      {"\nResistivity Thickness\n80 70\n150 1\n", "Invalid numeric value in model file at line 2"},
      {"h h\n80 70\n80,5 70\n150 1\n", "Invalid numeric value in model file at line 3"},
      {"h h\n80 70\n150 -\n", "Invalid numeric value in model file at line 3"},
      {"h h\n\n \n80 70m\n", "Invalid numeric value in model file at line 4"},
      {"h h\n80 0x10\n150 1\n", "Invalid numeric value in model file at line 2"},
      {"h h\n80 1_0\n150 1\n", "Invalid numeric value in model file at line 2"},
      {"h h\n80 nan(1)\n150 1\n", "Invalid numeric value in model file at line 2"},
      {"h h\n80 70\n150\n", "Invalid model file format at line 3"},
      {"", "Number of model layers must be >= 2"},
      {"Resistivity  Thickness\r\n", "Number of model layers must be >= 2"},
      {"80 70\n", "Number of model layers must be >= 2"},
      {Layers(51), "Number of model layers must be <= 50"},
      {Layers(51) + "junk\n", "Number of model layers must be <= 50"},  // reading stops at layer 51
      {"h h\n0.19 70\n150 1\n", "Resistivity must be >= 0.2"},
      {"h h\nnan 70\n150 1\n", "Resistivity must be >= 0.2"},
      {"h h\ninf 70\n150 1\n", "Resistivity must be <= 10000"},
      {"h h\n80 70\n1e5 1\n", "Resistivity must be <= 10000"},
      {"h h\n80 0.49\n150 1\n", "Thickness must be >= 0.5"},
      {"h h\n80 1000\n150 1000\n", "Thickness must be <= 900"},
      {"h h\n80 nan\n150 1\n", "Thickness must be >= 0.5"},
  };
  for (const auto& c : cases) {
    try {
      const ModelFileContent m = ParseModelText(c.text, DefaultClass());
      ADD_FAILURE() << "loaded " << m.Res.size() << " layers from " << c.text;
    } catch (const ModelFileError& e) {
      EXPECT_STREQ(e.what(), c.error) << c.text;
    }
  }
  // Both ends of the allowed range load, which puts the refusals above at exactly 51 and 1.
  EXPECT_EQ(ParseModelText(Layers(50), DefaultClass()).Res.size(), 50u);
  EXPECT_EQ(ParseModelText(Layers(2), DefaultClass()).Res.size(), 2u);
}

TEST(ModelFile, LimitTextsFollowTheSettings) {
  DefaultClass s;
  s.TrueMod_LayerMax = 3;
  s.TrueMod_ResMax = 500.5;
  // The inner handler compares the text and throws again, so the outer check still sees the type
  // and also fails when nothing is thrown.
  EXPECT_THROW(
      {
        try {
          ParseModelText(Layers(4), s);
        } catch (const ModelFileError& e) {
          EXPECT_STREQ(e.what(), "Number of model layers must be <= 3");
          throw;
        }
      },
      ModelFileError);
  try {
    // 600 would pass the default limit of 10000, so the error can only come from the changed
    // setting.
    ParseModelText("h h\n600 1\n1 1\n", s);
    FAIL();
  } catch (const ModelFileError& e) {
    EXPECT_STREQ(e.what(), "Resistivity must be <= 500.5");
  }
}

TEST(ModelFile, FilesThatAreNoModelFiles) {
  ScratchFolder dir;
  // The byte FF cannot occur in UTF-8, so this file fails on its encoding and not on a number.
  WriteWholeFile(dir / "bad.txt", "h h\n80 70\n\xFF 1\n");
  WriteWholeFile(dir / "big.txt", std::string(kMaxModelFileBytes + 1, ' '));
  fs::create_directory(dir / "folder.txt");
  ASSERT_EQ(::mkfifo((dir / "fifo.txt").c_str(), 0600), 0);  // would block a plain open
  // Reading this device has no end, so the load must refuse it or stop at the size limit.
  fs::create_symlink("/dev/zero", dir / "zero.txt");
  for (const char* name : {"bad.txt", "big.txt", "folder.txt", "missing.txt", "fifo.txt", "zero.txt"}) {
    EXPECT_THROW(LoadModelFile(dir / name, DefaultClass()), ModelFileError) << name;
  }
  try {
    ParseModelText("h h\n80 70\n\xED\xA0\x80 1\n", DefaultClass());  // an encoded surrogate
    FAIL();
  } catch (const ModelFileError& e) {
    EXPECT_NE(std::string(e.what()).find("UTF-8"), std::string::npos) << e.what();
  }
  // The three line ends and the digits bring the size to 7 bytes below the limit. The long first
  // line holds only blanks and is skipped like an empty one.
  WriteWholeFile(dir / "ok.txt", std::string(kMaxModelFileBytes - 20, ' ') + "\n80 70\n150 1\n");
  EXPECT_EQ(LoadModelFile(dir / "ok.txt", DefaultClass()).Res, (std::vector<double>{80, 150}));
}

}  // namespace
}  // namespace quarvel
