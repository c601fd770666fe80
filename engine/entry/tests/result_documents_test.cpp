/*
 * Checks the JSON written for a finished job in its two layouts: the full one under
 * Inversion_Result, reached through Full, and the minimal one, which keeps the job's own shape.
 * Job builds an input whose kept JSON and record fields disagree in places, so an expectation
 * shows which of the two the writer took. Many checks compare written text instead of JSON values,
 * because text also fixes number form and key order. PositionDataFit is also called directly,
 * against misfits worked out by hand.
 */
#include "engine/entry/result_documents.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "engine/input/json_document_writer.h"

namespace inversion {
namespace {

using nlohmann::json;

// JSON has no form for NaN or infinity; the writer is expected to give null for them.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Takes the observed data, the predictions and the relative standard deviations, whose lengths may
// differ. The gate times stay at two entries whatever the lengths.
DatasetRecord Dataset(std::vector<double> d, std::vector<double> p, std::vector<double> s) {
  DatasetRecord r;
  r.dBdt_Inp = std::move(d);
  r.dBdt_Fwr = std::move(p);
  r.Std_Inp = std::move(s);
  r.Time_Open = {1e-5, 2e-5};
  r.Time_Close = {2e-5, 4e-5};
  return r;
}

// Three resistivities go with two thicknesses, as the last layer has no lower boundary. Datasets
// and kept JSON are left for the caller to add.
ModelPositionRecord Position() {
  ModelPositionRecord p;
  p.XYZ = {1, 2, 3};
  p.LineNum = 7;
  p.StaNum = 8;
  p.Model_start.Res = {80, 30, 150};
  p.Model_start.Thk = {70, 140};
  return p;
}

// A job as the reader leaves it: the kept root, one position, one dataset.
InputModel Job() {
  InputModel job;
  // The root claims 3 positions where the record holds 1, and its Model_position and inline
  // settings differ from what the full layout must write, so a value copied by mistake shows up.
  job.input_json = json::parse(R"({
    "EPGS": 25832, "Model_type": 1, "N_Model_position": 3, "Extra": {"b": 1, "a": 2},
    "Orvex_Settings": {"IteMax": 0}, "Model_position": [{"dropped": true}]
  })");
  job.N_Layer = 3;
  job.N_Model_position = 1;
  job.Model_type = 1;
  // The root has no EPSG key; both layouts must add one beside the root's EPGS.
  job.EPSG = 25832;
  job.Smooth_model = false;
  ModelPositionRecord p = Position();
  // DataFit, DOI and Model_result are results of an earlier run: the full layout must replace
  // them, the minimal one leaves them. Unknown and LCon_Res test that keys without a record field
  // are carried over into the full layout.
  p.input_json = KeepJson(json::parse(R"({
    "XYZ": [1, 2, 3], "DataFit": 9, "DOI": 1, "Model_result": {"old": 1},
    "Model_start": {"Res": [80, 30, 150], "Thk": [70, 140], "Unknown": 1}, "LCon_Res": [1, 2]
  })"));
  DatasetRecord d = Dataset({1e-6, 2e-6}, {1.1e-6, 2e-6}, {0.1, 0.1});
  // The kept data [1, 2] differ from the record's 1e-6 and 2e-6, and the kept moment LM from the
  // record's HM. The full layout takes the data from the record but the moment from here.
  d.input_json = KeepJson(json::parse(R"({"dBdt_Inp": [1, 2], "Waveform": {"Time": [0, 1]}, "MomentType": "LM"})"));
  d.MomentType = "HM";
  d.Times = {1.5e-5, 3e-5};
  // push_back copies, so the dataset, and then the position, must be complete before being added.
  p.DataSet.push_back(d);
  job.Model_position.push_back(p);
  return job;
}

// The defaults describe a job without inverted models or iterations: results then fall back to the
// start model and the norms to 0.
json Full(const InputModel& job, const std::vector<InversionModel>& models = {},
          const std::optional<IterationRecord>& record = std::nullopt, bool log_data = false) {
  EngineSettings settings;
  settings.LogData = log_data;
  // The fourth argument is what the full result shows as Orvex_Settings, in place of the job's
  // inline settings.
  return BuildResultJson(job, models, settings, json{{"IteMax", 0}, {"LogData", log_data}}, record);
}

TEST(FullResult, CopiesTheJobAndSetsItsOwnKeys) {
  const json doc = Full(Job());
  ASSERT_EQ(doc.size(), 1u);
  const json& r = doc.at("Inversion_Result");
  EXPECT_EQ(r.at("EPGS"), 25832);
  EXPECT_EQ(r.at("EPSG"), 25832);
  EXPECT_EQ(r.at("Model_type"), 1);
  EXPECT_EQ(r.at("Extra"), json::parse(R"({"a": 2, "b": 1})"));
  EXPECT_EQ(r.at("N_Model_position"), 1) << "the count of positions, not the header value";
  EXPECT_EQ(r.at("Orvex_Settings"), (json{{"IteMax", 0}, {"LogData", false}}));
  // Turning IP_model on extends this list to 0 through 4, as ModelResultFallsBackToTheStartModel
  // expects.
  EXPECT_EQ(r.at("ParTypes_InUse"), json::parse("[0, 1]"));
  EXPECT_EQ(r.at("Smooth_model"), false);
  // Stops before the [0] below, which is not range checked on a const JSON array.
  ASSERT_EQ(r.at("Model_position").size(), 1u);

  const json& p = r.at("Model_position")[0];
  EXPECT_EQ(p.at("Model_start"), json::parse(R"({"Res": [80, 30, 150], "Thk": [70, 140], "Unknown": 1})"));
  EXPECT_EQ(p.at("LCon_Res"), json::parse("[1, 2]"));
  // The earlier DOI of 1 in the kept JSON must not survive. The IP depths appear only with
  // IP_model on.
  EXPECT_EQ(p.at("DOI"), 0);
  EXPECT_FALSE(p.contains("DOI_IP_Cha"));
  // As JSON values 1 and 1.0 compare equal, so only the text shows that the coordinates are
  // written as floats.
  EXPECT_EQ(WriteJsonDocument(p.at("XYZ"), -1), "[1.0,2.0,3.0]");
  // Dep is the running sum of Thk: 70, then 70 + 140 = 210.
  EXPECT_EQ(WriteJsonDocument(p.at("Model_result"), -1),
            R"({"Dep":[70.0,210.0],"Res":[80.0,30.0,150.0],"Thk":[70.0,140.0]})");

  const json& d = p.at("DataSet")[0];
  // Keys are sorted by character code, which puts capitals before the small d of dBdt_Fwr.
  EXPECT_EQ(WriteJsonDocument(d, -1),
            R"({"MomentType":"LM","Std_Inp":[0.1,0.1],"Time_Close":[2e-05,4e-05],"Time_Open":[1e-05,2e-05],)"
            R"("Waveform":{"Time":[0,1]},"dBdt_Fwr":[1.1e-06,2e-06],"dBdt_Inp":[1e-06,2e-06]})");

  // Key order of the position object as written.
  const std::string text = WriteJsonDocument(p, -1);
  EXPECT_LT(text.find("\"DOI\""), text.find("\"DataFit\""));
  EXPECT_LT(text.find("\"DataFit\""), text.find("\"DataSet\""));
}

TEST(FullResult, RootThatIsNotAnObjectGivesOnlyTheWritersKeys) {
  InputModel job;
  // An array has no keys to copy, so what remains is the set the writer adds by itself.
  job.input_json = json::array({1, 2});
  const json r = Full(job).at("Inversion_Result");
  std::vector<std::string> keys;
  for (const auto& item : r.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"EPSG", "IP_model", "Model_position", "N_Layer", "N_Model_position",
                                            "Norm_Data", "Norm_LateralCon", "Norm_PriorCon", "Norm_Total",
                                            "Norm_VerticalCon", "Orvex_Settings", "ParTypes_InUse", "RxTxDist_inv",
                                            "Smooth_model", "TxHeight_inv"}));
  EXPECT_EQ(WriteJsonDocument(r.at("Model_position"), -1), "[]");
  EXPECT_EQ(r.at("N_Model_position"), 0);
}

TEST(FullResult, DataFitAndDoiRounding) {
  struct Case {
    double fit, doi;
    const char* fit_text;
    const char* doi_text;
  };
  // The fit is rounded to two decimals: 1.005 is stored slightly below its decimal value and goes
  // down to 1.0, while 2.345 is stored slightly above and goes up. The text for 7.77 belongs to a
  // neighbouring double, so dividing 777 by 100 would fail here. The DOI is rounded to a whole
  // number with halves away from zero, so -2.5 gives -3. Beyond the 32-bit range it becomes null:
  // 3e9 is too large, but -2147483648.4 rounds to the lowest value that fits.
  const Case cases[] = {
      {7.77, 87.5, "7.7700000000000005", "88"},
      {0.5, 87.49, "0.5", "87"},
      {1.005, -2.5, "1.0", "-3"},
      {2.345, 0.5, "2.35", "1"},
      {1.0, kNaN, "1.0", "null"},
      {1.0, kInf, "1.0", "null"},
      {1.0, -kInf, "1.0", "null"},
      {1.0, 3e9, "1.0", "null"},
      {1.0, -2147483648.4, "1.0", "-2147483648"},
  };
  for (const Case& c : cases) {
    InputModel job = Job();
    job.Model_position[0].DataFit = c.fit;
    job.Model_position[0].DOI = c.doi;
    const json p = Full(job).at("Inversion_Result").at("Model_position")[0];
    EXPECT_EQ(WriteJsonDocument(p.at("DataFit"), -1), c.fit_text) << c.fit;
    EXPECT_EQ(WriteJsonDocument(p.at("DOI"), -1), c.doi_text) << c.doi;
  }
}

TEST(DataFit, StoredPositiveFitIsUsedAsItStands) {
  ModelPositionRecord p = Position();
  // Computed from these data the misfit would be 1 / (1 * 0.1) = 10, so a result of 0.5 proves
  // that the stored value was used.
  p.DataSet.push_back(Dataset({1.0}, {2.0}, {0.1}));
  p.DataFit = 0.5;
  EXPECT_EQ(PositionDataFit(p, false), 0.5);
}

TEST(DataFit, ComputedFromTheDataWhenNotStored) {
  // Linear data space: w = d*s = 1e-7, 2e-7; e = -1e-7, 0; sum 1, count 2.
  ModelPositionRecord p = Position();
  p.DataSet.push_back(Dataset({1e-6, 2e-6}, {1.1e-6, 2e-6}, {0.1, 0.1}));
  // Zero, a negative value and NaN all count as not stored.
  for (double stored : {0.0, -1.0, kNaN}) {
    p.DataFit = stored;
    EXPECT_NEAR(PositionDataFit(p, false), std::sqrt(0.5), 1e-12) << stored;
  }
  InputModel job = Job();
  job.Model_position[0].DataSet = p.DataSet;
  // The square root of 0.5 is 0.7071, written with two decimals. The 9 in the kept JSON plays no
  // part.
  EXPECT_EQ(WriteJsonDocument(Full(job).at("Inversion_Result").at("Model_position")[0].at("DataFit"), -1), "0.71");

  // Log data space: s = e - 1 gives w = 1. Gate 1: ln(e^2) - ln(e) = 1. Gate 2: p = 0 enters as 1e-30.
  // Gate 3 has s = 0 and is skipped; the fourth observed value has no prediction and is not used.
  ModelPositionRecord q = Position();
  const double e = std::exp(1.0);
  q.DataSet.push_back(Dataset({e * e, 1.0, 5.0, 7.0}, {e, 0.0, 1.0}, {e - 1, e - 1, 0.0, e - 1}));
  // ln(1) - ln(1e-30) = 30 ln(10), about 69.08. Two gates count, so the misfit is the root of (1 +
  // 4771.7) / 2, about 48.85.
  const double gate2 = std::log(1e30);
  EXPECT_NEAR(PositionDataFit(q, true), std::sqrt((1.0 + gate2 * gate2) / 2.0), 1e-9);

  // Linear space: a zero standard deviation is skipped; a second dataset pools into the same mean.
  ModelPositionRecord r = Position();
  r.DataSet.push_back(Dataset({2.0, 3.0}, {1.0, 0.0}, {0.5, 0.0}));  // gate 1: e=1, w=1
  r.DataSet.push_back(Dataset({4.0}, {2.0}, {0.25}));                // e=2, w=1
  // (1 + 4) / 2 = 2.5 over the two gates that count. Averaging the datasets' own misfits, 1 and 2,
  // would give 1.5 instead.
  EXPECT_NEAR(PositionDataFit(r, false), std::sqrt(2.5), 1e-12);

  // Without gates there is no mean to take; the result must be 0 and not the NaN of 0 / 0.
  EXPECT_EQ(PositionDataFit(Position(), false), 0.0) << "no datasets";
}

TEST(FullResult, ModelResultFallsBackToTheStartModel) {
  InputModel job = Job();
  job.IP_model = true;
  ModelPositionRecord second = Position();
  second.Model_start.Thk = {0.1, 0.2};
  // Present in the start model, yet absent from this position's expected result, which has no
  // inverted model.
  second.Model_start.IP_Cha = {0.1, 0.1, 0.1};
  job.Model_position.push_back(second);
  job.Model_position[0].Model_start.IP_Tau = {1e-3, 1e-3, 1e-3};
  job.Model_position[0].DOI_IP_Cha = 12.5;

  InversionModel m;
  m.res = {90, 20, 140};  // thk empty: the start model's thicknesses are reported
  m.ip_cha = {0.2, 0.3, 0.4};
  // One model for two positions: models are paired with positions by index, and the second
  // position is beyond the end.
  const json r = Full(job, {m}).at("Inversion_Result");
  const json& first = r.at("Model_position")[0];
  // The fallback works per parameter: Res and IP_Cha come from the model, Thk and IP_Tau from the
  // start model. IP_Pow is in neither, so its key is left out.
  EXPECT_EQ(WriteJsonDocument(first.at("Model_result"), -1),
            R"({"Dep":[70.0,210.0],"IP_Cha":[0.2,0.3,0.4],"IP_Tau":[0.001,0.001,0.001],)"
            R"("Res":[90.0,20.0,140.0],"Thk":[70.0,140.0]})");
  EXPECT_EQ(first.at("DOI_IP_Cha"), 13);
  EXPECT_EQ(first.at("DOI_IP_Tau"), 0);
  EXPECT_EQ(first.at("DOI_IP_Pow"), 0);
  // No model for the second position: the start model, and no IP keys.
  EXPECT_EQ(WriteJsonDocument(r.at("Model_position")[1].at("Model_result"), -1),
            R"({"Dep":[0.1,0.30000000000000004],"Res":[80.0,30.0,150.0],"Thk":[0.1,0.2]})");
  EXPECT_EQ(r.at("ParTypes_InUse"), json::parse("[0, 1, 2, 3, 4]"));

  InversionModel empty_thk;
  // With thicknesses in neither model, Dep must still be written, as an empty array.
  job.Model_position[0].Model_start.Thk.clear();
  EXPECT_EQ(Full(job, {empty_thk}).at("Inversion_Result").at("Model_position")[0].at("Model_result").at("Dep"),
            json::array());
}

TEST(FullResult, MomentTypeKeptOrFromTheRecord) {
  InputModel job = Job();
  // A reference into job, so each change below is seen by the next call of Full. The moment is
  // taken from the kept JSON first, then from the record, and the key is dropped if both lack it.
  DatasetRecord& d = job.Model_position[0].DataSet[0];
  EXPECT_EQ(Full(job).at("Inversion_Result").at("Model_position")[0].at("DataSet")[0].at("MomentType"), "LM");
  // The kept form is turned into a JSON value, changed and stored again.
  json kept = KeptJsonValue(d.input_json);
  kept.erase("MomentType");
  d.input_json = KeepJson(kept);
  d.MomentType = "1";
  EXPECT_EQ(Full(job).at("Inversion_Result").at("Model_position")[0].at("DataSet")[0].at("MomentType"), "1");
  d.MomentType.clear();
  EXPECT_FALSE(Full(job).at("Inversion_Result").at("Model_position")[0].at("DataSet")[0].contains("MomentType"));
}

TEST(FullResult, NormsOfTheFinalIteration) {
  const json none = Full(Job()).at("Inversion_Result");
  // Without an iteration record the norms are written as the float 0.0, not left out.
  for (const char* key : {"Norm_Data", "Norm_PriorCon", "Norm_VerticalCon", "Norm_LateralCon", "Norm_Total"}) {
    EXPECT_EQ(WriteJsonDocument(none.at(key), -1), "0.0") << key;
  }
  IterationRecord record;
  // Norms are rounded once to three decimals: 1.23449 gives 1.234, where going through 1.2345
  // would give 1.235. Halves go away from zero, so 0.0005 becomes 0.001 and -0.0005 becomes
  // -0.001.
  record.Data = 1.23449;
  record.Priori = 0.0005;
  record.Vertical = -0.0005;
  record.Lateral = kNaN;
  record.TotalAbs = 2.0;
  const json r = Full(Job(), {}, record).at("Inversion_Result");
  EXPECT_EQ(WriteJsonDocument(r.at("Norm_Data"), -1), "1.234");
  EXPECT_EQ(WriteJsonDocument(r.at("Norm_PriorCon"), -1), "0.001");
  EXPECT_EQ(WriteJsonDocument(r.at("Norm_VerticalCon"), -1), "-0.001");
  EXPECT_EQ(WriteJsonDocument(r.at("Norm_LateralCon"), -1), "null");
  EXPECT_EQ(WriteJsonDocument(r.at("Norm_Total"), -1), "2.0");
}

TEST(MinimalResult, JobLayoutWithPredictionsAndTheStartModel) {
  InputModel job = Job();
  job.Model_position[0].Model_start.IP_Pow = {0.5, 0.5, 0.5};  // written although IP_model is off
  job.Model_position[0].Model_start.TxHeight = 30.0;
  // A dataset without predictions or times must get empty arrays for both, not lose the keys.
  DatasetRecord no_prediction = Dataset({1.0}, {}, {0.1});
  no_prediction.input_json = KeepJson(json::parse(R"({"dBdt_Inp": [1]})"));
  job.Model_position[0].DataSet.push_back(no_prediction);

  const json r = BuildMinimalResultJson(job);
  EXPECT_FALSE(r.contains("Inversion_Result"));
  EXPECT_EQ(r.at("EPGS"), 25832);
  EXPECT_EQ(r.at("EPSG"), 25832);
  // The record's count of 1 replaces the 3 of the kept root.
  EXPECT_EQ(r.at("N_Model_position"), job.N_Model_position);
  EXPECT_EQ(r.at("Model_type"), 1);
  EXPECT_EQ(r.at("Orvex_Settings"), json::parse(R"({"IteMax": 0})")) << "the job's own inline settings stay";
  for (const char* key : {"DataFit", "DOI", "Model_result", "Norm_Data", "ParTypes_InUse"}) {
    EXPECT_FALSE(r.contains(key)) << key;
  }
  const json& p = r.at("Model_position")[0];
  // The start model is rebuilt from the record: Unknown is gone, while IP_Pow and TxHeight,
  // missing in the kept JSON, are added.
  EXPECT_EQ(WriteJsonDocument(p.at("Model_start"), -1),
            R"({"IP_Pow":[0.5,0.5,0.5],"Res":[80.0,30.0,150.0],"Thk":[70.0,140.0],"TxHeight":30.0})");
  EXPECT_EQ(p.at("DataFit"), 9) << "the position's other keys stay as the job had them";
  EXPECT_EQ(p.at("LineNum"), 7);
  const json& d = p.at("DataSet");
  // Observed data come from the kept JSON as [1,2] and predictions from the record, the reverse of
  // the full layout's choice for dBdt_Inp.
  EXPECT_EQ(WriteJsonDocument(d[0], -1),
            R"({"MomentType":"LM","Predicted_dBdt":[1.1e-06,2e-06],"Times":[1.5e-05,3e-05],)"
            R"("Waveform":{"Time":[0,1]},"dBdt_Inp":[1,2]})");
  EXPECT_EQ(WriteJsonDocument(d[1], -1), R"({"Predicted_dBdt":[],"Times":[],"dBdt_Inp":[1]})");

  // A job without positions must give an empty array, not null.
  InputModel empty;
  EXPECT_EQ(BuildMinimalResultJson(empty).at("Model_position"), json::array());
}

// Datasets as the reader leaves them, whose gate arrays hold floats, whole numbers or both: the minimal layout
// gives each array back in the job file's form, the full layout as floats from the record.
TEST(ResultLayouts, GateArraysOfReadDatasets) {
  // Whole numbers, floats, a mixed array and an empty one, so that each form can be followed
  // through both layouts.
  const json element = json::parse(R"({
    "dBdt_Inp": [999, 999], "Std_Inp": [0.03, 0], "Time_Open": [1e-05, 2e-05], "Time_Close": [],
    "Time_Cen": [1, 3e-05], "ResponseType": 2, "Waveform": {"Time": [0, 1e-05], "Amplitude": [1, 0]}
  })");
  InputModel job = Job();
  job.Model_position[0].DataSet = {ReadDatasetRecord(element), ReadDatasetRecord(json::parse(R"({
    "dBdt_Inp": [1.0, -0.0], "Std_Inp": [0.05, 0.05], "Time_Open": [1e-05, 2e-05], "Time_Close": [2e-05, 4e-05]
  })"))};
  const json minimal = BuildMinimalResultJson(job).at("Model_position")[0].at("DataSet");
  ASSERT_EQ(minimal.size(), 2u);
  const std::string first = WriteJsonDocument(minimal[0], -1);
  EXPECT_EQ(first, R"({"Predicted_dBdt":[],"ResponseType":2,"Std_Inp":[0.03,0],"Time_Cen":[1,3e-05],"Time_Close":[],)"
                   R"("Time_Open":[1e-05,2e-05],"Times":[],"Waveform":{"Amplitude":[1,0],"Time":[0,1e-05]},)"
                   R"("dBdt_Inp":[999,999]})");
  // The sign of -0.0 must survive, which a comparison of numbers would miss since -0.0 equals 0.0.
  EXPECT_EQ(WriteJsonDocument(minimal[1], -1),
            R"({"Predicted_dBdt":[],"Std_Inp":[0.05,0.05],"Time_Close":[2e-05,4e-05],"Time_Open":[1e-05,2e-05],)"
            R"("Times":[],"dBdt_Inp":[1.0,-0.0]})");

  const json full = Full(job).at("Inversion_Result").at("Model_position")[0].at("DataSet")[0];
  // The record's arrays turn into floats, 999 into 999.0 and 0 into 0.0. Time_Cen and the waveform
  // are carried over in the job's form, so their whole numbers stay whole, and an empty dBdt_Fwr
  // is still written.
  EXPECT_EQ(WriteJsonDocument(full, -1),
            R"({"ResponseType":2,"Std_Inp":[0.03,0.0],"Time_Cen":[1,3e-05],"Time_Close":[],)"
            R"("Time_Open":[1e-05,2e-05],"Waveform":{"Amplitude":[1,0],"Time":[0,1e-05]},"dBdt_Fwr":[],)"
            R"("dBdt_Inp":[999.0,999.0]})");
}

}  // namespace
}  // namespace inversion
