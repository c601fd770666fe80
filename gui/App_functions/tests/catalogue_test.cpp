/*
 * Checks how system files are found, ordered, loaded and refused, by writing small folders of good
 * and broken files and by loading the shipped ones. Most files are the complete system text with
 * one line replaced, so that a refusal can be traced to that line or to the file's name. A
 * Recorder takes the place of the user interface and collects the popups, whose number, type and
 * exact text are compared.
 */
#include "gui/App_functions/system_catalogue.h"

#include <gtest/gtest.h>

#include "gui/App_functions/tests/app_test_support.h"

namespace quarvel {
namespace {

namespace fs = std::filesystem;
using testing::kCompleteSystem;
using testing::replace_line;
using testing::ScratchFolder;
using testing::WriteWholeFile;

struct Popup {
  std::string text;
  // The tests expect 2 when some files are left out and 3 when no system can be loaded.
  int type;
};

struct Recorder {
  std::vector<Popup> popups;
  // The returned function keeps a pointer to this recorder, which therefore has to outlive it and
  // stay in place.
  PopupSink sink() {
    return [this](const std::string& text, int type) { popups.push_back({text, type}); };
  }
};

std::vector<std::string> Names(const std::vector<fs::path>& files) {
  std::vector<std::string> names;
  for (const auto& f : files) names.push_back(f.filename().string());
  return names;
}

std::vector<std::string> Names(const std::vector<SystemClass>& systems) {
  std::vector<std::string> names;
  for (const auto& s : systems) names.push_back(s.SystemName);
  return names;
}

// The extension takes part in the comparison: "sys_a-b.wqs" precedes "sys_a.wqs" because '-' sorts
// before '.', while the bare names would sort the other way round. It is matched in either case
// (SYS_1.WQS) and only at the end of the name, which rules out b.wqs.txt. A missing folder gives
// an empty list and no exception.
TEST(Catalogue, OrderGroupsMorvik5FirstThenLowerCaseNames) {
  ScratchFolder dir;
  for (const char* name :
       {"Morvik5_B.wqs", "a.wqs", "sys_a.wqs", "morvik5_a.wqs", "sys_a-b.wqs", "SYS_1.WQS", "notes.txt", "b.wqs.txt"}) {
    WriteWholeFile(dir / name, "");
  }
  EXPECT_EQ(Names(SystemFileListing(dir.path())), (std::vector<std::string>{"morvik5_a.wqs", "Morvik5_B.wqs", "a.wqs",
                                                                            "SYS_1.WQS", "sys_a-b.wqs", "sys_a.wqs"}));
  EXPECT_TRUE(SystemFileListing(dir / "missing").empty());
}

// "LM_StackSize = 5" behind nine levels of `references` references each to an empty option.
std::string FanOut(int references) {
  // The references expand to nothing, so the value remains 5 if the expansion succeeds. The work
  // grows with the ninth power of the fan-out: 2 a level makes 512 references at the bottom, 60 a
  // level about 10^16.
  const std::string lines =
      "LM_StackSize = 5%(a9)s\n" + wqb::protocol::testing_support::reference_fan_out(9, references);
  return lines.substr(0, lines.size() - 1);
}

TEST(Catalogue, UnusableFilesAreExcludedAndNamedInOneWarning) {
  ScratchFolder dir;
  const fs::path folder = dir / "Systems_wqs";
  fs::create_directories(folder / "x.wqs");  // a folder, not a file
  WriteWholeFile(folder / "morvik5_good.wqs", kCompleteSystem);
  WriteWholeFile(folder / "Demo.wqs", kCompleteSystem);  // no "_": no instrument type
  WriteWholeFile(folder / "bad_value.wqs", replace_line(kCompleteSystem, "LM_StackSize", "LM_StackSize = many"));
  WriteWholeFile(folder / "missing_option.wqs", replace_line(kCompleteSystem, "UniStd", ""));
  WriteWholeFile(folder / "no_gates.wqs", replace_line(kCompleteSystem, "HM_ChA_GateIndex1", "HM_ChA_GateIndex1 = "));
  // The text is complete, so only the name can get this file refused: it picks the stack time of
  // 0.1 passed to the load below.
  WriteWholeFile(folder / "short_stack_x.wqs", kCompleteSystem);
  // Nine levels of references to an empty value: 60 a level cannot be expanded (it used to run for ever), two a
  // level can.
  WriteWholeFile(folder / "fan_out.wqs", replace_line(kCompleteSystem, "LM_StackSize", FanOut(60)));
  WriteWholeFile(folder / "fan_in.wqs", replace_line(kCompleteSystem, "LM_StackSize", FanOut(2)));
  // A value that refers to itself nests references without end.
  WriteWholeFile(folder / "self_reference.wqs",
                 replace_line(kCompleteSystem, "LM_StackSize", "LM_StackSize = %(LM_StackSize)s"));
  Recorder rec;
  const auto systems = load_all_System_wqs(dir.path(), {{"short", 0.1}, {"morvik", 300}}, rec.sink());
  // The order is that of the file listing, with the morvik5 file in front, and the indices below
  // rely on it. The file without UniStd is still loaded.
  EXPECT_EQ(Names(systems), (std::vector<std::string>{"morvik5_good", "fan_in", "missing_option"}));
  EXPECT_EQ(systems[0].StackSize_LM_nom, 50000);
  EXPECT_EQ(systems[1].Timing.LM_StackSize, 5);
  // No entry of the map passed in matches this name, so the stack time is the fallback of 60.
  EXPECT_EQ(systems[2].StackTime, 60);
  EXPECT_EQ(systems[0].wqsFilePath, folder / "morvik5_good.wqs");
  ASSERT_EQ(rec.popups.size(), 1u);
  EXPECT_EQ(rec.popups[0].type, 2);
  // The refused files appear in listing order too, which ignores case and puts Demo between
  // bad_value and fan_out. The folder x.wqs is named like a broken file instead of being skipped
  // silently.
  EXPECT_EQ(rec.popups[0].text, "Error reading System Protocol file(s):\n" + (folder / "bad_value.wqs").string() +
                                    "\n\n" + (folder / "Demo.wqs").string() + "\n\n" +
                                    (folder / "fan_out.wqs").string() + "\n\n" + (folder / "no_gates.wqs").string() +
                                    "\n\n" + (folder / "self_reference.wqs").string() + "\n\n" +
                                    (folder / "short_stack_x.wqs").string() + "\n\n" + (folder / "x.wqs").string() +
                                    "\n\nThese System Protocol file(s) are excluded");
}

// Covers both ways to end up without a system: first the folder does not exist, then it holds only
// unusable files. In either case the popup comes before the exception, and in the second it
// replaces the warning about excluded files.
TEST(Catalogue, NoUsableSystemEndsWithOneCriticalPopup) {
  ScratchFolder dir;
  Recorder none;
  EXPECT_THROW(load_all_System_wqs(dir.path(), {}, none.sink()), NoUsableSystem);
  ASSERT_EQ(none.popups.size(), 1u);
  EXPECT_EQ(none.popups[0].type, 3);
  EXPECT_EQ(none.popups[0].text,
            "No System Protocol files to load in: \n " + (dir / "Systems_wqs").string() + "\n\n Program can not run!");

  fs::create_directories(dir / "Systems_wqs");
  WriteWholeFile(dir / "Systems_wqs" / "Demo.wqs", kCompleteSystem);
  WriteWholeFile(dir / "Systems_wqs" / "sys_broken.wqs", "no section header\n");
  // A fresh recorder, so that the count starts at zero again.
  Recorder failing;
  EXPECT_THROW(load_all_System_wqs(dir.path(), {}, failing.sink()), NoUsableSystem);
  ASSERT_EQ(failing.popups.size(), 1u);
  EXPECT_EQ(failing.popups[0].type, 3);
  EXPECT_EQ(failing.popups[0].text, "Error reading all System Protocol files in:\n" + (dir / "Systems_wqs").string() +
                                        "\n\nProgram can not run!");
}

TEST(Catalogue, ShippedSystemsAllLoadAndTheDefaultsAreRepresentative) {
  Recorder rec;
  const auto systems = load_all_System_wqs(QUARVEL_SOURCE_DIR, DefaultClass().InstrumentType_StackTime, rec.sink());
  // The streamed text is evaluated only when the check fails, so popups[0] is not touched while
  // the list is empty.
  EXPECT_TRUE(rec.popups.empty()) << rec.popups[0].text;
  // Stops the test if there are too few systems, since index 16 is read below. Both slots are
  // positions in the listing order, so a new shipped file that sorts ahead of them shifts them.
  ASSERT_GE(systems.size(), 17u);
  for (const SystemClass& s : systems) {
    EXPECT_FALSE(s.Model.time_center_LM.empty()) << s.SystemName;
    EXPECT_FALSE(s.Model.time_center_HM.empty()) << s.SystemName;
    EXPECT_GT(s.StackSize_LM_nom, 0) << s.SystemName;
  }
  // Slot 1: a mid-size central-loop ground system; slot 2: a large ground loop.
  const SystemClass& slot1 = systems[8];
  EXPECT_EQ(slot1.SystemName, "Kelvor2_40x40");
  EXPECT_EQ(slot1.RxTxSpecs.TxLoop_XYLength.x, 40.0);
  // Receiver and transmitter both at the origin are what makes this a central-loop system.
  EXPECT_EQ(slot1.RxTxSpecs.RxCoil_XYZPos, wqb::protocol::Vector3{});
  EXPECT_EQ(slot1.RxTxSpecs.TxLoop_XYZPos, wqb::protocol::Vector3{});
  EXPECT_EQ(slot1.Moment_HM, 16000);
  const SystemClass& slot2 = systems[16];
  EXPECT_EQ(slot2.SystemName, "Pondix6_400x400");
  EXPECT_EQ(slot2.RxTxSpecs.TxLoop_XYZPos.z, 0.0);
}

}  // namespace
}  // namespace quarvel
