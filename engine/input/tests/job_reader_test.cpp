/*
 * Checks job reading from the whole file down to single fields, largely through tables of small
 * edits to one valid job. Dataset, Position and Job build that job nested in one another and
 * return a fresh value on each call, so a case can alter one key and leave the rest valid. Outcome
 * turns a read into text, which lets success and failure be compared in the same way. Some cases
 * hold two faults at once to fix which one is reported, so a change in reading order shows up
 * here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/input/input_model.h"
#include "engine/input/json_fields.h"

namespace inversion {
namespace {

using nlohmann::json;

// What a read gives: "" for success, the text of the runtime error, or "json <id>" for a JSON library error.
template <class F>
std::string Outcome(F&& read) {
  // The library's type_error does not derive from std::runtime_error, so the two handlers do not
  // overlap. An expected message therefore also shows that the reader raised its own error and let
  // no library type error through. Exceptions of other kinds escape and fail the test.
  try {
    read();
  } catch (const json::type_error& e) {
    return "json " + std::to_string(e.id);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

// A valid dataset. Its corners form a 2 by 3 rectangle with area 6 while TxLoop_Area says 99, so a
// reader that took the stated area would be noticed. The gate arrays hold floats only, which the
// test of the kept copy depends on.
json Dataset() {
  return {{"dBdt_Inp", {1e-9, 5e-10}},
          {"Std_Inp", {0.03, 0.03}},
          {"Time_Open", {1e-5, 2e-5}},
          {"Time_Close", {2e-5, 4e-5}},
          {"Time_Cen", {1.5e-5, 3e-5}},
          {"ResponseType", 2},
          {"GateShape", 1},
          {"GateShapePar1", 0.5},
          {"Waveform", {{"Time", {-1e-3, 0.0, 1e-5}}, {"Amplitude", {0, 1, 0}}, {"PeriodTime", 4e-3}}},
          {"RxTxGeo",
           {{"RxCoil_XYZPos", {0, 0, 1}},
            {"TxLoop_XYZPos", {0, 0, 1}},
            {"TxLoop_CornersX", {0, 2, 2, 0}},
            {"TxLoop_CornersY", {0, 0, 3, 3}},
            {"TxLoop_Area", 99}}},
          {"LP_Filter", {{"N_Filt", 1}, {"CutOff", {3e5}}}}};
}

// A valid position with one dataset and a three-layer start model. The array is spelled out with
// json::array because braces around a single json value can be taken as a copy of that value
// instead of an array of one, depending on the compiler.
json Position() {
  return {{"XYZ", {100.0, 200.0, 5.0}},
          {"LineNum", 3},
          {"StaNum", 7},
          {"N_DataSet", 1},
          {"VCon_Res", {0.5, 0.5}},
          {"DataSet", json::array({Dataset()})},
          {"Model_start", {{"Res", {80, 30, 150}}, {"Thk", {70, 140}}}}};
}

// A valid job with one position. "Unknown" and "Orvex_Settings" are there to be carried along in
// the kept JSON, and the distance switch uses its alternative spelling with a small d.
json Job() {
  return {{"N_Layer", 3},
          {"N_Model_position", 1},
          {"Smooth_model", true},
          {"RxTxdist_inv", false},
          {"Model_position", json::array({Position()})},
          {"Orvex_Settings", {{"IteMax", 40}}},
          {"Unknown", "kept"}};
}

// Follows one complete job through the three levels of records. At the job and position levels the
// kept JSON is compared with the input less its nested array, so a key dropped on the way, known
// or not, fails the test.
TEST(ReadInputModel, ReadsAGuiStyleJob) {
  const InputModel m = ReadInputModel(Job());
  EXPECT_EQ(m.N_Layer, 3);
  EXPECT_EQ(m.N_Model_position, 1);
  EXPECT_TRUE(m.Smooth_model);
  ASSERT_EQ(m.Model_position.size(), 1u);
  json kept = Job();
  kept.erase("Model_position");
  EXPECT_EQ(m.input_json, kept) << "every key but the positions, which live in their records";
  const ModelPositionRecord& p = m.Model_position[0];
  json kept_position = Position();
  kept_position.erase("DataSet");
  EXPECT_EQ(KeptJsonValue(p.input_json), kept_position) << "every key but the datasets, which live in their records";
  EXPECT_EQ(p.XYZ, (std::vector<double>{100, 200, 5}));
  EXPECT_EQ(p.LineNum, 3);
  EXPECT_EQ(p.StaNum, 7);
  EXPECT_EQ(p.VCon_Res, (std::vector<double>{0.5, 0.5}));
  EXPECT_TRUE(p.LCon_Res.empty());
  EXPECT_EQ(p.Model_start.Res, (std::vector<double>{80, 30, 150}));
  EXPECT_FALSE(p.Model_start.TxHeight.has_value());
  for (double r : {p.DOI, p.DOI_IP_Cha, p.DOI_IP_Tau, p.DOI_IP_Pow, p.DataFit}) EXPECT_EQ(r, 0.0);
  ASSERT_EQ(p.DataSet.size(), 1u);
  const DatasetRecord& d = p.DataSet[0];
  // The rebuilt dataset equals the input although the kept copy lacks dBdt_Inp, so the rebuild has
  // to supply that array from the typed member. Changing what is left out of the copy means
  // changing the rebuild too.
  EXPECT_EQ(DatasetJsonAsRead(d), Dataset());
  EXPECT_FALSE(KeptJsonValue(d.input_json).contains("dBdt_Inp"))
      << "a float-only gate array is left to its typed sequence";
  EXPECT_EQ(d.Time_Close, (std::vector<double>{2e-5, 4e-5}));
  EXPECT_EQ(d.ResponseType, 2);
  EXPECT_EQ(d.GateShape, 1);
  EXPECT_EQ(d.GateShapePar1, 0.5);
  EXPECT_EQ(d.Waveform.PeriodTime, 4e-3);
  EXPECT_EQ(d.Waveform.Amplitude, (std::vector<double>{0, 1, 0}));
  EXPECT_EQ(d.RxTxGeo.TxLoop_Area, 6.0) << "computed from the corners, not read";
  // The filter is optional, so its presence is asserted before it is dereferenced.
  ASSERT_TRUE(d.LP_Filter.has_value());
  EXPECT_EQ(d.LP_Filter->N_Filt, 1);
  // Keys that the dataset does not have leave their members empty.
  EXPECT_TRUE(d.dBdt_Fwr.empty());
  EXPECT_TRUE(d.Times.empty());
  EXPECT_TRUE(d.MomentType.empty());
}

// Reads headers without positions. Missing keys give 0 layers, a smooth model and the other
// switches off. Where two keys feed one member, a case with both present shows which wins:
// Smooth_model over Model_type, EPSG over EPGS and RxTxDist_inv over RxTxdist_inv.
TEST(ReadInputModel, HeaderDefaultsAndAliases) {
  // The expected columns are layers, EPSG, smooth and distance switch. Numbers are cut, not
  // rounded, so 12.9 layers become 12, and a boolean true counts as 1. The value 128 is the
  // largest layer count accepted.
  const struct {
    const char* name;
    json root;
    std::int32_t n_layer, epsg;
    bool smooth, rxtx;
  } cases[] = {
      {"empty", json::object(), 0, 0, true, false},
      {"Model_type 0", {{"Model_type", 0}}, 0, 0, false, false},
      {"Model_type 2", {{"Model_type", 2}}, 0, 0, true, false},
      {"Smooth_model wins", {{"Model_type", 1}, {"Smooth_model", false}}, 0, 0, false, false},
      {"EPSG over EPGS", {{"EPSG", 32632}, {"EPGS", 4326}}, 0, 32632, true, false},
      {"EPGS alone", {{"EPGS", 4326}}, 0, 4326, true, false},
      {"RxTxdist_inv alone", {{"RxTxdist_inv", true}}, 0, 0, true, true},
      {"RxTxDist_inv wins", {{"RxTxdist_inv", true}, {"RxTxDist_inv", false}}, 0, 0, true, false},
      {"N_Layer 12.9", {{"N_Layer", 12.9}}, 12, 0, true, false},
      {"N_Layer true", {{"N_Layer", true}}, 1, 0, true, false},
      {"N_Layer 128", {{"N_Layer", 128}}, 128, 0, true, false},
      {"N_Layer 0", {{"N_Layer", 0}}, 0, 0, true, false},
  };
  for (const auto& c : cases) {
    const InputModel m = ReadInputModel(c.root);
    EXPECT_EQ(m.N_Layer, c.n_layer) << c.name;
    EXPECT_EQ(m.EPSG, c.epsg) << c.name;
    EXPECT_EQ(m.Smooth_model, c.smooth) << c.name;
    EXPECT_EQ(m.RxTxDist_inv, c.rxtx) << c.name;
    EXPECT_FALSE(m.IP_model);
    EXPECT_EQ(m.N_Model_position, 0);
    // With no positions to take out, the kept JSON is the whole root.
    EXPECT_EQ(m.input_json, c.root) << c.name;
  }
}

// Fixes both the messages and the order of the header checks. With 200 layers, a text EPSG is
// reported before the layer limit, but a numeric Smooth_model is not, so the limit is tested
// between those two reads.
TEST(ReadInputModel, HeaderFaultsInReadingOrder) {
  const std::string layers129 =
      "N_Layer = 129 exceeds the maximum supported number of layers (128). Please reduce the number of layers in the "
      "input model.";
  // An alternative key is tested for its kind even when the main key is present and wins. A null
  // is a fault for N_Layer but counts as absent for Model_position. The large integers guard
  // against silent wrapping: 4294967297 cut to 32 bits would be 1, a believable layer count.
  const struct {
    const char* name;
    json root;
    std::string outcome;
  } cases[] = {
      {"array root", json::array({Job()}), "Field 'N_Layer' has the wrong kind: cannot use value() with array."},
      {"number root", 5, "Field 'N_Layer' has the wrong kind: cannot use value() with number."},
      {"N_Layer 129", {{"N_Layer", 129}}, layers129},
      {"N_Layer null", {{"N_Layer", nullptr}}, "Field 'N_Layer' has the wrong kind: type must be number, but is null."},
      {"N_Layer text", {{"N_Layer", "12"}}, "Field 'N_Layer' has the wrong kind: type must be number, but is string."},
      {"N_Layer -3",
       {{"N_Layer", -3}},
       "N_Layer = -3 is negative. The number of layers in the input model must be 0 or more."},
      {"N_Layer 2^32+1", {{"N_Layer", 4294967297LL}}, "Field 'N_Layer' is outside the range of a 32-bit integer."},
      {"N_Layer 1e12", {{"N_Layer", 1e12}}, "Field 'N_Layer' is outside the range of a 32-bit integer."},
      {"EPSG 2^32", {{"EPSG", 4294967296ULL}}, "Field 'EPSG' is outside the range of a 32-bit integer."},
      {"limit before Smooth_model",
       {{"N_Layer", 200}, {"Smooth_model", 1}},
       "N_Layer = 200 exceeds the maximum "
       "supported number of layers (128). Please reduce the number of layers in the input model."},
      {"EPSG kind before limit",
       {{"N_Layer", 200}, {"EPSG", "x"}},
       "Field 'EPSG' has the wrong kind: type must be number, but is string."},
      {"EPGS kind even with EPSG",
       {{"EPGS", "x"}, {"EPSG", 1}},
       "Field 'EPGS' has the wrong kind: type must be number, but is string."},
      {"N_Model_position text",
       {{"N_Model_position", "3"}},
       "Field 'N_Model_position' has the wrong kind: type must be number, but is string."},
      {"Smooth_model number",
       {{"Smooth_model", 1}},
       "Field 'Smooth_model' has the wrong kind: type must be boolean, but is number."},
      {"IP_model number",
       {{"IP_model", 0}},
       "Field 'IP_model' has the wrong kind: type must be boolean, but is number."},
      {"TxHeight_inv number",
       {{"TxHeight_inv", 1}},
       "Field 'TxHeight_inv' has the wrong kind: type must be boolean, but is number."},
      {"RxTxdist_inv kind even with RxTxDist_inv",
       {{"RxTxdist_inv", "x"}, {"RxTxDist_inv", true}},
       "Field 'RxTxdist_inv' has the wrong kind: type must be boolean, but is string."},
      {"Model_position object",
       {{"Model_position", Position()}},
       "Field 'Model_position' must be an array when present."},
      {"Model_position number", {{"Model_position", 3}}, "Field 'Model_position' must be an array when present."},
      {"Model_position null", {{"Model_position", nullptr}}, ""},
      {"Model_position empty", {{"Model_position", json::array()}}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Outcome([&] { ReadInputModel(c.root); }), c.outcome) << c.name;
}

// Covers the checks that need the positions themselves: the count of positions and the layer limit
// applied to the start models.
TEST(ReadInputModel, PositionCountAndLayerLimitOfStartModels) {
  json job = Job();
  // The stated count of 5 is replaced by the length of the array, so the record reports 3 below.
  job["N_Model_position"] = 5;
  job["N_Layer"] = 30;  // not compared with the start models
  json big = Position();
  big["Model_start"]["Res"] = std::vector<double>(129, 10.0);
  json ok128 = Position();
  // 128 values sit exactly on the limit and must pass; the 129 above are the smallest count that
  // fails.
  ok128["Model_start"]["Res"] = std::vector<double>(128, 10.0);
  json no_start = Position();
  no_start.erase("Model_start");
  job["Model_position"] = {Position(), ok128, no_start};
  const InputModel m = ReadInputModel(job);
  EXPECT_EQ(m.N_Model_position, 3);
  EXPECT_EQ(m.Model_position[1].Model_start.Res.size(), 128u);
  EXPECT_EQ(m.Model_position[1].XYZ, (std::vector<double>{100, 200, 5}));

  // Two positions are over the limit and the first is named, counted from 0. The position without
  // a start model is passed over without an error.
  job["Model_position"] = {Position(), no_start, big, big};
  EXPECT_EQ(Outcome([&] { ReadInputModel(job); }),
            "Model position 2 has 129 resistivity layers, which exceeds the maximum supported number of layers (128). "
            "Please reduce the number of layers.");

  // Counts are checked after every position is read, so a later read error wins.
  json broken = Position();
  broken.erase("XYZ");
  // Position 1 breaks the layer limit and position 4 has no coordinates, yet the message is about
  // position 4.
  job["Model_position"] = {Position(), big, Position(), Position(), broken};
  EXPECT_EQ(Outcome([&] { ReadInputModel(job); }), "Model position 4: Field 'XYZ' must be an array.");
}

// Covers the choice among the three coordinate keys and the conversion of the line and station
// numbers.
TEST(ReadModelPosition, CoordinatesAndScalars) {
  // A null in the changes removes the key, so it stands for a missing key and not for a null
  // value. The coordinates and line columns are compared only when the read succeeds. Two
  // coordinates or none at all are accepted, since the reader does not test the length. A line
  // number of 12.7 is cut to 12.
  const struct {
    const char* name;
    json changes;
    std::vector<double> xyz;
    std::int32_t line;
    std::string outcome;
  } cases[] = {
      {"Utm_XYZ", {{"XYZ", nullptr}, {"Utm_XYZ", {1, 2, 3}}}, {1, 2, 3}, 3, ""},
      {"LocationXYZ after a text XYZ", {{"XYZ", "x"}, {"LocationXYZ", {4, 5}}}, {4, 5}, 3, ""},
      {"empty XYZ", {{"XYZ", json::array()}}, {}, 3, ""},
      {"all missing", {{"XYZ", nullptr}, {"Utm_XYZ", nullptr}}, {}, 0, "Field 'XYZ' must be an array."},
      {"Utm_XYZ text element",
       {{"XYZ", 1}, {"Utm_XYZ", {1, "2"}}},
       {},
       0,
       "Field 'Utm_XYZ' contains non-numeric value."},
      {"LineNum 12.7", {{"LineNum", 12.7}}, {100, 200, 5}, 12, ""},
      {"LineNum true", {{"LineNum", true}}, {100, 200, 5}, 1, ""},
      {"LineNum text",
       {{"LineNum", "3"}},
       {},
       0,
       "Field 'LineNum' has the wrong kind: type must be number, but is string."},
      {"StaNum 2^32+1", {{"StaNum", 4294967297LL}}, {}, 0, "Field 'StaNum' is outside the range of a 32-bit integer."},
  };
  for (const auto& c : cases) {
    json position = Position();
    // Edits apply to a fresh position, so cases cannot affect one another.
    for (const auto& [key, value] : c.changes.items()) {
      if (value.is_null()) {
        position.erase(key);
      } else {
        position[key] = value;
      }
    }
    ModelPositionRecord record;
    EXPECT_EQ(Outcome([&] { record = ReadModelPosition(position); }), c.outcome) << c.name;
    if (c.outcome.empty()) {
      EXPECT_EQ(record.XYZ, c.xyz) << c.name;
      EXPECT_EQ(record.LineNum, c.line) << c.name;
    }
  }
  // A number or an array has no keys, so it fails like an object without coordinates.
  EXPECT_EQ(Outcome([] { ReadModelPosition(5); }), "Field 'XYZ' must be an array.");
  EXPECT_EQ(Outcome([] { ReadModelPosition(json::array({1, 2, 3})); }), "Field 'XYZ' must be an array.");
}

// Covers the remaining parts of a position and the order in which they are read: constraints, then
// datasets, then the start model.
TEST(ReadModelPosition, ConstraintsDatasetsAndStartModel) {
  // The cases with two faults fix the order: a bad LCon_Res hides a bad dataset, and a bad dataset
  // hides a bad Model_start. VCon_Thk is no known constraint, so its value is not looked at. A
  // start model needs both Res and Thk, but an empty Thk will do.
  const struct {
    const char* name;
    json changes;  // top-level keys of the position, replaced
    std::string outcome;
  } cases[] = {
      {"VCon_Res null", {{"VCon_Res", nullptr}}, ""},
      {"VCon_Res number", {{"VCon_Res", 5}}, "Field 'VCon_Res' must be an array when present."},
      {"PCon_RxTxDist text element", {{"PCon_RxTxDist", {"a"}}}, "Field 'PCon_RxTxDist' contains non-numeric value."},
      {"VCon_Thk ignored", {{"VCon_Thk", "anything"}}, ""},
      {"DataSet null", {{"DataSet", nullptr}}, ""},
      {"DataSet empty", {{"DataSet", json::array()}}, ""},
      {"DataSet object", {{"DataSet", Dataset()}}, "Field 'DataSet' must be an array when present."},
      {"DataSet number", {{"DataSet", 2}}, "Field 'DataSet' must be an array when present."},
      {"Model_start null", {{"Model_start", nullptr}}, ""},
      {"Model_start text", {{"Model_start", "flat"}}, "Field 'Model_start' must be an object when present."},
      {"Model_start without Thk", {{"Model_start", {{"Res", {1}}}}}, "Field 'Thk' must be an array."},
      {"Model_start Res null",
       {{"Model_start", {{"Res", nullptr}, {"Thk", json::array()}}}},
       "Field 'Res' must be an array."},
      {"IP_Cha number",
       {{"Model_start", {{"Res", {1}}, {"Thk", json::array()}, {"IP_Cha", 3}}}},
       "Field 'IP_Cha' must be an array when present."},
      {"TxHeight pair",
       {{"Model_start", {{"Res", {1}}, {"Thk", json::array()}, {"TxHeight", {30, 31}}}}},
       "Field 'TxHeight' must be numeric or a single-value array."},
      {"RxTxDist text",
       {{"Model_start", {{"Res", {1}}, {"Thk", json::array()}, {"RxTxDist", "1"}}}},
       "Field 'RxTxDist' must be numeric or a single-value array."},
      {"LCon_Res before dataset",
       {{"LCon_Res", "x"}, {"DataSet", {1}}},
       "Field 'LCon_Res' must be an array when present."},
      {"dataset before Model_start",
       {{"DataSet", {1}}, {"Model_start", 1}},
       "dataset 0: Field 'dBdt_Inp' must be an array."},
  };
  for (const auto& c : cases) {
    json position = Position();
    // Here a null is written into the position instead of removing the key, so these cases test an
    // explicit null.
    for (const auto& [key, value] : c.changes.items()) position[key] = value;
    EXPECT_EQ(Outcome([&] { ReadModelPosition(position); }), c.outcome) << c.name;
  }

  json position = Position();
  // TxHeight as an array of one and RxTxDist as a plain number are both accepted. A null IP_Tau
  // reads as an empty array.
  position["Model_start"] = {{"Res", {1, 2}}, {"Thk", {5}}, {"TxHeight", {30}}, {"RxTxDist", 12}, {"IP_Tau", nullptr}};
  const ModelPositionRecord r = ReadModelPosition(position);
  EXPECT_EQ(r.Model_start.TxHeight, 30.0);
  EXPECT_EQ(r.Model_start.RxTxDist, 12.0);
  EXPECT_TRUE(r.Model_start.IP_Tau.empty());
  // An empty array means no value, the same as an absent key.
  position["Model_start"]["TxHeight"] = json::array();
  EXPECT_FALSE(ReadModelPosition(position).Model_start.TxHeight.has_value());
}

// Guards the value semantics of the record. A member that shared its data between copies would
// break the first half of the test.
TEST(ReadModelPosition, CopiesAreIndependentAndMovesLeaveTheSourceEmpty) {
  ModelPositionRecord source = ReadModelPosition(Position());
  ModelPositionRecord copy = source;
  copy.input_json = KeepJson({{"XYZ", "changed"}});
  copy.DataSet[0].dBdt_Inp[0] = 42;
  EXPECT_EQ(KeptJsonValue(source.input_json)["XYZ"], Position()["XYZ"]);
  EXPECT_EQ(source.DataSet[0].dBdt_Inp[0], 1e-9);

  // Relies on the implicit move constructor, which leaves the source vectors empty. Declaring a
  // destructor or a copy constructor in the record would turn this into a copy, and the checks on
  // the source would fail.
  ModelPositionRecord moved = std::move(source);
  EXPECT_TRUE(source.input_json.cbor.empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_TRUE(source.DataSet.empty());          // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(moved.DataSet.size(), 1u);
}

// Collects the faults a dataset can have, one small edit at a time, with the exact message for
// each.
TEST(ReadDatasetRecord, FieldRules) {
  // Collinear corners give area 0, and corners of 1e308 overflow to infinity in the products; both
  // are refused as invalid. Two corners fail although their lengths agree, because a loop needs
  // three. A negative N_Filt is reported before the text CutOff is looked at. A missing CutOff
  // counts as empty and fails the size match with 2, while a null one is a fault of kind.
  const struct {
    const char* name;
    json changes;  // keys replaced; null removes the key
    std::string outcome;
  } cases[] = {
      {"no dBdt_Inp", {{"dBdt_Inp", nullptr}}, "Field 'dBdt_Inp' must be an array."},
      {"Std_Inp bool element", {{"Std_Inp", {1.0, true}}}, "Field 'Std_Inp' contains non-numeric value."},
      {"Time_Open text", {{"Time_Open", "1e-5"}}, "Field 'Time_Open' must be an array."},
      {"MomentType true", {{"MomentType", true}}, "Field 'MomentType' must be a string or number when present."},
      {"MomentType array", {{"MomentType", {1}}}, "Field 'MomentType' must be a string or number when present."},
      {"ResponseType text",
       {{"ResponseType", "2"}},
       "Field 'ResponseType' has the wrong kind: type must be number, but is string."},
      {"GateShape 2^32", {{"GateShape", 4294967296LL}}, "Field 'GateShape' is outside the range of a 32-bit integer."},
      {"GateShapePar1 bool",
       {{"GateShapePar1", true}},
       "Field 'GateShapePar1' has the wrong kind: type must be number, but is boolean."},
      {"GateShapePar1 text",
       {{"GateShapePar1", "1"}},
       "Field 'GateShapePar1' has the wrong kind: type must be number, but is string."},
      {"Waveform without Amplitude", {{"Waveform", {{"Time", {0}}}}}, "Field 'Amplitude' must be an array."},
      {"PeriodTime text",
       {{"Waveform", {{"Time", {0}}, {"Amplitude", {0}}, {"PeriodTime", "4"}}}},
       "Field 'PeriodTime' has the wrong kind: type must be number, but is string."},
      {"two corners",
       {{"RxTxGeo",
         {{"RxCoil_XYZPos", {0}}, {"TxLoop_XYZPos", {0}}, {"TxLoop_CornersX", {0, 1}}, {"TxLoop_CornersY", {0, 1}}}}},
       "TxLoop_CornersX and TxLoop_CornersY must have the same length (>= 3)."},
      {"3 x and 4 y corners",
       {{"RxTxGeo",
         {{"RxCoil_XYZPos", {0}},
          {"TxLoop_XYZPos", {0}},
          {"TxLoop_CornersX", {0, 1, 1}},
          {"TxLoop_CornersY", {0, 0, 1, 1}}}}},
       "TxLoop_CornersX and TxLoop_CornersY must have the same length (>= 3)."},
      {"collinear corners",
       {{"RxTxGeo",
         {{"RxCoil_XYZPos", {0}},
          {"TxLoop_XYZPos", {0}},
          {"TxLoop_CornersX", {0, 1, 2}},
          {"TxLoop_CornersY", {0, 1, 2}}}}},
       "Computed TxLoop_Area from TxLoop_CornersX/Y is invalid."},
      {"huge corners",
       {{"RxTxGeo",
         {{"RxCoil_XYZPos", {0}},
          {"TxLoop_XYZPos", {0}},
          {"TxLoop_CornersX", {0, 1e308, 1e308}},
          {"TxLoop_CornersY", {0, 0, 1e308}}}}},
       "Computed TxLoop_Area from TxLoop_CornersX/Y is invalid."},
      {"no RxCoil_XYZPos", {{"RxTxGeo", {{"TxLoop_XYZPos", {0}}}}}, "Field 'RxCoil_XYZPos' must be an array."},
      {"RxTxGeo array", {{"RxTxGeo", {1, 2}}}, "Field 'RxTxGeo' must be an object when present."},
      {"N_Filt -1", {{"LP_Filter", {{"N_Filt", -1}, {"CutOff", "x"}}}}, "LP_Filter.N_Filt must be non-negative."},
      {"N_Filt 2 without CutOff", {{"LP_Filter", {{"N_Filt", 2}}}}, "LP_Filter CutOff size must match N_Filt."},
      {"CutOff null", {{"LP_Filter", {{"N_Filt", 1}, {"CutOff", nullptr}}}}, "Field 'CutOff' must be an array."},
      {"LP_Filter number", {{"LP_Filter", 5}}, "Field 'LP_Filter' must be an object when present."},
      {"N_Filt 2^32+1",
       {{"LP_Filter", {{"N_Filt", 4294967297LL}, {"CutOff", {1}}}}},
       "Field 'N_Filt' is outside the range of a 32-bit integer."},
  };
  for (const auto& c : cases) {
    json element = Dataset();
    for (const auto& [key, value] : c.changes.items()) {
      // Only a top-level null removes a key. The null CutOff sits inside LP_Filter, so it reaches
      // the reader as a null.
      if (value.is_null()) {
        element.erase(key);
      } else {
        element[key] = value;
      }
    }
    EXPECT_EQ(Outcome([&] { ReadDatasetRecord(element); }), c.outcome) << c.name;
  }
  // An element that is no object has no keys, so the first required field is reported.
  for (const json& bad : {json(3), json::array({Dataset()})}) {
    EXPECT_EQ(Outcome([&] { ReadDatasetRecord(bad); }), "Field 'dBdt_Inp' must be an array.");
  }
}

// Covers what a dataset may leave out and which conversions are accepted without an error.
TEST(ReadDatasetRecord, OptionalPartsAndConversions) {
  json element = Dataset();
  // The integer 3 is read as 3.0, and an empty Std_Inp is a valid array.
  element["dBdt_Inp"] = {3, 2.5};
  element["Std_Inp"] = json::array();
  // A numeric moment type becomes its text, "2". ResponseType 2.9 is cut to 2 and GateShape false
  // becomes 0.
  element["MomentType"] = 2;
  element["ResponseType"] = 2.9;
  element["GateShape"] = false;
  element.erase("GateShapePar1");
  // A Waveform that is not an object is read as an empty one, whereas RxTxGeo must be an object or
  // null; an array there throws, as the table above shows.
  element["Waveform"] = "none";
  element["RxTxGeo"] = nullptr;
  // A count of 0 is filled in from the number of cut-off values, here 2, while another count must
  // match that number.
  element["LP_Filter"] = {{"N_Filt", 0}, {"CutOff", {1e5, 3e5}}};
  DatasetRecord d = ReadDatasetRecord(element);
  EXPECT_EQ(d.dBdt_Inp, (std::vector<double>{3.0, 2.5}));
  EXPECT_TRUE(d.Std_Inp.empty());
  EXPECT_EQ(d.MomentType, "2");
  EXPECT_EQ(d.ResponseType, 2);
  EXPECT_EQ(d.GateShape, 0);
  EXPECT_EQ(d.GateShapePar1, 0.0);
  EXPECT_TRUE(d.Waveform.Time.empty());
  EXPECT_EQ(d.Waveform.PeriodTime, 0.0);
  EXPECT_EQ(d.RxTxGeo.TxLoop_Area, 0.0);
  ASSERT_TRUE(d.LP_Filter.has_value());
  EXPECT_EQ(d.LP_Filter->N_Filt, 2);

  // With neither a count nor cut-off values there is no filter at all, instead of a filter with
  // nothing in it.
  for (const json& none : {json{{"N_Filt", 0}, {"CutOff", json::array()}}, json::object()}) {
    element["LP_Filter"] = none;
    EXPECT_FALSE(ReadDatasetRecord(element).LP_Filter.has_value()) << none.dump();
  }
  element["MomentType"] = "LM";
  // The period is optional and reads as 0 when missing; Time and Amplitude are required once the
  // Waveform is an object.
  element["Waveform"] = {{"Time", {0}}, {"Amplitude", {1}}};
  d = ReadDatasetRecord(element);
  EXPECT_EQ(d.MomentType, "LM");
  EXPECT_EQ(d.Waveform.PeriodTime, 0.0);
  // An explicit null gives an empty moment type.
  element["MomentType"] = nullptr;
  EXPECT_EQ(ReadDatasetRecord(element).MomentType, "");
}

// The area must not depend on the direction in which the corners run, so the sign of the sum is
// dropped.
TEST(ReadDatasetRecord, LoopAreaIsTheAbsoluteShoelaceArea) {
  // For the triangle (0,0), (4,0), (0,3) the cross products are 0, 4 * 3 - 0 * 0 = 12 and 0; half
  // their sum is 6. The clockwise square would give -1 without the absolute value.
  const struct {
    std::vector<double> x, y;
    double area;
  } loops[] = {
      {{0, 1, 1, 0}, {0, 0, 1, 1}, 1.0},                 // counter-clockwise unit square
      {{0, 0, 1, 1}, {0, 1, 1, 0}, 1.0},                 // clockwise
      {{-20, 20, 20, -20}, {-20, -20, 20, 20}, 1600.0},  // 40 m x 40 m loop about its centre
      {{0, 4, 0}, {0, 0, 3}, 6.0},                       // right triangle
  };
  for (const auto& loop : loops) {
    json element = Dataset();
    // Only the corners are replaced; the area of 99 stays in the JSON and has to be ignored for
    // these results.
    element["RxTxGeo"]["TxLoop_CornersX"] = loop.x;
    element["RxTxGeo"]["TxLoop_CornersY"] = loop.y;
    EXPECT_DOUBLE_EQ(ReadDatasetRecord(element).RxTxGeo.TxLoop_Area, loop.area);
  }
}

// Tests the shared field reader directly, since it has more outcomes than the position tests
// reach: a value, no value or an error.
TEST(JsonFieldReaders, NumberOrSingleValueArray) {
  // A number and an array of one number give the value. An empty array, a null and a missing key
  // give none. The keys "e" to "i" hold a pair, an array of text, a text, a boolean and an object,
  // and they all throw the same message, so "7" is not converted and true is not read as 1.
  const json object = {{"a", 7},     {"b", {7}}, {"c", json::array()}, {"d", nullptr},       {"e", {1, 2}},
                       {"f", {"x"}}, {"g", "7"}, {"h", true},          {"i", json::object()}};
  EXPECT_EQ(ReadNumberOrSingleValueArray(object, "a"), 7.0);
  EXPECT_EQ(ReadNumberOrSingleValueArray(object, "b"), 7.0);
  EXPECT_EQ(ReadNumberOrSingleValueArray(object, "c"), std::nullopt);
  EXPECT_EQ(ReadNumberOrSingleValueArray(object, "d"), std::nullopt);
  EXPECT_EQ(ReadNumberOrSingleValueArray(object, "missing"), std::nullopt);
  for (const char* key : {"e", "f", "g", "h", "i"}) {
    EXPECT_EQ(Outcome([&] { ReadNumberOrSingleValueArray(object, key); }),
              std::string("Field '") + key + "' must be numeric or a single-value array.");
  }
  // A non-object has no keys.
  EXPECT_TRUE(ReadOptionalNumberArray(json::array(), "a").empty());
}

}  // namespace
}  // namespace inversion
