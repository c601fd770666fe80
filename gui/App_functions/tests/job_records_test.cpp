/*
 * Pins the text and the value kinds of the engine job that is built from a ModAll_C. One test
 * compares the whole default job byte for byte, so key order, indentation and defaults are fixed
 * together. The other fills some fields and checks that reals keep a decimal point or exponent
 * while integers stay integers, both in the JSON tree from Serialize and in the text from JobText.
 */
#include "gui/App_functions/job_records.h"

#include <gtest/gtest.h>

namespace quarvel {
namespace {

// The raw string starts at the brace and ends right behind the last one, so the job text carries
// no final line feed. Changing a default or moving a key in the records means changing this text
// too.
const char kDefaultJob[] = R"({
  "Model_position": [
    {
      "XYZ": [
        0.0,
        0.0,
        0.0
      ],
      "LineNum": 0,
      "StaNum": 0,
      "Model_start": {
        "Res": [],
        "Thk": []
      },
      "N_DataSet": 1,
      "DataSet": [
        {
          "dBdt_Inp": [],
          "Std_Inp": [],
          "Time_Cen": [],
          "Time_Open": [],
          "Time_Close": [],
          "ResponseType": 2,
          "GateShape": 1,
          "GateShapePar1": null,
          "LP_Filter": {
            "N_Filt": 0,
            "CutOff": null
          },
          "Waveform": {
            "Time": null,
            "Amplitude": null,
            "PeriodTime": null
          },
          "RxTxGeo": {
            "TxLoop_Area": 1.0,
            "RxCoil_XYZPos": null,
            "TxLoop_XYZPos": null,
            "TxLoop_CornersX": null,
            "TxLoop_CornersY": null
          }
        }
      ],
      "VCon_Res": []
    }
  ],
  "N_Model_position": 1,
  "N_Layer": 0,
  "Smooth_model": true,
  "IP_model": false,
  "TxHeight_inv": false,
  "RxTxdist_inv": false,
  "EPSG": 0,
  "Orvex_Settings": {
    "DOIdepthMax": 600,
    "NormType_VerticalCon": 2,
    "IteMax": 40,
    "DOIcalc": true,
    "DOIreUseG": false,
    "LogData": true
  }
})";

TEST(JobRecords, DefaultJobWithOneDefaultDatasetIsByteExact) {
  ModAll_C job;
  // A second job made before the first is changed shows that the two do not share one dataset
  // list.
  ModAll_C other;
  job.Model_position.at(0).DataSet.emplace_back();
  EXPECT_EQ(JobText(job), kDefaultJob);
  EXPECT_TRUE(other.Model_position.at(0).DataSet.empty());
}

TEST(JobRecords, FilledArraysKeepRealsAndIntegersApart) {
  ModAll_C job;
  pos_Mod1D_C& p = job.Model_position.at(0);
  p.Model_start.Res = {80, 30.5};
  p.Model_start.Thk = {70};
  TEMDat_C d;
  d.Time_Cen = {1e-05, 0.03};
  // The product rounds to the double nearest 0.001, so its shortest text is plain 0.001.
  d.Waveform.PeriodTime = 1000 * 1e-6;
  d.GateShapePar1 = 0.5;
  p.DataSet.push_back(d);
  const nlohmann::ordered_json j = Serialize(job);
  const std::string text = JobText(job);
  EXPECT_NE(text.find("\"Res\": [\n          80.0,\n          30.5\n        ]"), std::string::npos) << text;
  EXPECT_NE(text.find("\"Time_Cen\": [\n            1e-05,\n            0.03\n          ]"), std::string::npos);
  EXPECT_NE(text.find("\"PeriodTime\": 0.001"), std::string::npos);
  EXPECT_NE(text.find("\"GateShapePar1\": 0.5"), std::string::npos);
  // Asked of the tree and not the text, since the kind of number is decided there, before anything
  // is printed.
  EXPECT_TRUE(j["Orvex_Settings"]["DOIdepthMax"].is_number_integer());
  EXPECT_TRUE(j["Model_position"][0]["DataSet"][0]["RxTxGeo"]["TxLoop_Area"].is_number_float());
}

}  // namespace
}  // namespace quarvel
