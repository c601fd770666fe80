// The analysis run: depth range, noise model, start model and the jobs it
// sends (against the fake engine), and the whole run through the real engine.
#include "gui/App_functions/analysis_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "gui/App_functions/job_records.h"
#include "gui/App_functions/orvex_run.h"
#include "gui/App_functions/system_catalogue.h"
#include "gui/App_functions/tests/analysis_sweep.h"
#include "gui/App_functions/tests/fake_program_folder.h"
#include "wqb_reader/file_readers/protocol/errors.h"

namespace quarvel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::Earth;
using testing::ExpectEveryAnalysisFits;
using testing::FakeProgramFolder;
using testing::Limit;
using testing::RandomEarths;
using testing::ReadWholeFile;
using testing::RunSweep;
using testing::ScopedEnv;
using testing::ScratchFolder;
using testing::SweepOutcome;
using testing::SweepProgramFolder;

// The default slot-1 system of the shipped catalogue (HM moment 16000 A·m²).
SystemClass DefaultSystem() {
  const auto systems =
      load_all_System_wqs(QUARVEL_SOURCE_DIR, DefaultClass().InstrumentType_StackTime, [](const std::string&, int) {});
  return systems.at(8);
}

TEST(AnalysisRun, JobsCarryTheDepthRangeStartModelAndNorm) {
  const DefaultClass settings;
  const TrueModClass true_model;
  for (const auto& [type, norm] : {std::pair{"Blocky", 1}, {"Smooth", 2}}) {
    FakeProgramFolder program;
    SystemClass s = DefaultSystem();
    s.Inv_ModelNorm = ModelNorm(type);
    const AnalysisSetup app{true_model, program.run_folder(), settings, 1, 1, 1, 1, program.path()};
    Orvex_fwr_std_inv(s, app, settings.Inv_Nlayer, settings.Inv_Vertical_con, settings.Inv_Tkh_1layer,
                      settings.Inv_MaxDepth_Scaling, settings.Inv_Layer1_Thk_Scaling);
    // 16000^0.2 x 60 = 415.89 m; x 1.3 = 540.65 -> 541.
    EXPECT_EQ(s.DOIMaxDepth, 541);
    const json fwr = json::parse(ReadWholeFile(program.run_folder() / "fwr.json"));
    const json inv = json::parse(ReadWholeFile(program.run_folder() / "inv.json"));
    for (const json* job : {&fwr, &inv}) {
      EXPECT_EQ((*job)["Orvex_Settings"]["DOIdepthMax"], 541);
      EXPECT_EQ((*job)["Orvex_Settings"]["NormType_VerticalCon"], norm) << type;
    }
    EXPECT_EQ(fwr["Model_position"][0]["Model_start"]["Thk"], json::parse("[70.0, 140.0]"));
    const json& start = inv["Model_position"][0]["Model_start"];
    const auto thk = start["Thk"].get<std::vector<double>>();
    ASSERT_EQ(thk.size(), 29u);
    EXPECT_EQ(thk[0], 2.08);  // 415.89 x 0.15 / 30 = 2.079
    EXPECT_NEAR(std::accumulate(thk.begin(), thk.end(), 0.0), std::pow(16000.0, 0.2) * 60, 0.15);
    EXPECT_EQ(start["Res"].size(), 30u);
    EXPECT_EQ(start["Res"][0], 80.0);
    EXPECT_EQ(start["Res"][29], 150.0);
    EXPECT_EQ(inv["Model_position"][0]["VCon_Res"].get<std::vector<double>>(), std::vector<double>(29, 1.8));
    EXPECT_EQ(s.Model.Res_inv.size(), 30u);
    EXPECT_EQ(s.Model.doi, 123.0);
  }
}

TEST(AnalysisRun, FirstLayerAndLayerCountAreCheckedBeforeAnyRun) {
  FakeProgramFolder program;
  const DefaultClass settings;
  const TrueModClass true_model;
  const AnalysisSetup app{true_model, program.run_folder(), settings, 1, 1, 1, 1, program.path()};
  const struct {
    int layers;
    double first;
    const char* name;
  } cases[] = {{30, 415.9, "Inv_Tkh_1layer"},
               {30, 1000, "Inv_Tkh_1layer"},
               {30, 0, "Inv_Tkh_1layer"},
               {1, -1, "Inv_Nlayer"},
               {129, -1, "Inv_Nlayer"}};
  for (const auto& c : cases) {
    SystemClass s = DefaultSystem();
    try {
      Orvex_fwr_std_inv(s, app, c.layers, 1.8, c.first, 60, 0.15);
      FAIL() << c.first;
    } catch (const wqb::protocol::ValueError& e) {
      EXPECT_NE(std::string(e.what()).find(c.name), std::string::npos) << e.what();
    }
    EXPECT_FALSE(fs::exists(program.run_folder() / "fwr.json"));
  }
}

// The noise part of a gate's deviation (the uniform error set to 0) scales
// with the noise factor, with one over the square root of the stack factor,
// and halves for a loop x side of 80 m or more.
TEST(DataStd, NoiseFactorsStackFactorsAndLargeLoops) {
  DefaultClass settings;
  settings.Fwr_Uniform_error = 0;
  settings.Fwr_Max_DataError = 1e9;
  const TrueModClass true_model;
  SystemClass base = DefaultSystem();
  base.Model.dBdt_LM.assign(base.Model.time_center_LM.size(), 1e-9);
  base.Model.dBdt_HM.assign(base.Model.time_center_HM.size(), 1e-10);
  const auto noise_part = [&](SystemClass s, double noise1, double stack1, double noise2, double stack2) {
    get_data_std(s, AnalysisSetup{true_model, "/unused", settings, noise1, noise2, stack1, stack2, "/unused"});
    return std::pair{s.Model.std_LM.at(3), s.Model.std_HM.at(5)};
  };
  const auto normal = noise_part(base, 1, 1, 1, 1);
  const struct {
    const char* what;
    double loop_x, loop_y;
    std::string label;
    double noise1, stack1, noise2, stack2;
    double ratio;
  } cases[] = {
      {"high noise", 40, 40, "System 1", 3, 1, 1, 1, 3},    {"low noise", 40, 40, "label", 1.0 / 3, 1, 9, 9, 1.0 / 3},
      {"stack x4", 40, 40, "System 1", 1, 4, 1, 1, 0.5},    {"slot 2 factors", 40, 40, "System 2", 1, 1, 3, 4, 1.5},
      {"loop x 80 m", 80, 40, "System 1", 1, 1, 1, 1, 0.5}, {"loop x 79.9 m", 79.9, 500, "System 1", 1, 1, 1, 1, 1},
  };
  for (const auto& c : cases) {
    SystemClass s = base;
    s.RxTxSpecs.TxLoop_XYLength = {c.loop_x, c.loop_y};
    s.Model.label = c.label;
    const auto got = noise_part(s, c.noise1, c.stack1, c.noise2, c.stack2);
    EXPECT_NEAR(got.first / normal.first, c.ratio, 1e-12) << c.what;
    EXPECT_NEAR(got.second / normal.second, c.ratio, 1e-12) << c.what;
  }
}

TEST(DataStd, GatesAtTheLargestErrorStayInUse) {
  DefaultClass settings;
  const TrueModClass true_model;
  SystemClass s = DefaultSystem();
  s.Model.dBdt_LM.assign(s.Model.time_center_LM.size(), 1e-9);
  s.Model.dBdt_HM.assign(s.Model.time_center_HM.size(), 1e-9);
  const AnalysisSetup app{true_model, "/unused", settings, 1, 1, 1, 1, "/unused"};
  get_data_std(s, app);
  settings.Fwr_Max_DataError = s.Model.std_HM.at(4);
  get_data_std(s, app);
  const std::vector<bool>& mask = s.Model.mask_dBdt_HM;
  EXPECT_TRUE(mask.at(4));
  // The noise falls with time: at a constant datum the earlier gates are masked.
  for (size_t i = 0; i < mask.size(); ++i) EXPECT_EQ(mask[i], i >= 4) << i;
  EXPECT_EQ(s.Model.noiseModel_HM.time.front(), s.Model.time_center_HM.front());
}

// The inversion fits the logarithm of the data: a gate whose modelled response
// is not positive is masked however small its error, and a moment with no
// positive gate leaves the inversion to the other moment.
TEST(DataStd, GatesWithoutAPositiveResponseAreMasked) {
  DefaultClass settings;
  settings.Fwr_Max_DataError = 1e9;  // no gate is too noisy
  const TrueModClass true_model;
  FakeProgramFolder program;
  SystemClass s = DefaultSystem();
  const size_t n_lm = s.Model.time_center_LM.size();
  const size_t n_hm = s.Model.time_center_HM.size();
  s.Model.dBdt_LM.assign(n_lm, -1e-9);  // a negative moment: no sign change, so no floors either
  s.Model.dBdt_HM.assign(n_hm, 1e-9);
  s.Model.dBdt_HM[0] = -1e-9;
  s.Model.dBdt_HM[n_hm - 1] = 0.0;
  const AnalysisSetup app{true_model, program.run_folder(), settings, 1, 1, 1, 1, program.path()};
  get_data_std(s, app);
  EXPECT_EQ(s.Model.mask_dBdt_LM, std::vector<bool>(n_lm, false));
  std::vector<bool> hm(n_hm, true);
  hm.front() = hm.back() = false;
  EXPECT_EQ(s.Model.mask_dBdt_HM, hm);

  Orvex_Fwr_Inv_1mod_LM_HM(s, TrueModClass(), program.run_folder() / "inv.json", true, program.path());
  const json job = json::parse(ReadWholeFile(program.run_folder() / "inv.json"));
  const json& p = job["Model_position"][0];
  ASSERT_EQ(p["N_DataSet"], 1);
  EXPECT_EQ(p["DataSet"][0]["Time_Cen"].size(), n_hm - 2);

  s.Model.dBdt_HM.assign(n_hm, -1e-9);
  get_data_std(s, app);
  try {
    Orvex_Fwr_Inv_1mod_LM_HM(s, TrueModClass(), program.run_folder() / "inv.json", true, program.path());
    FAIL() << "a job without a positive gate";
  } catch (const wqb::protocol::ValueError& e) {
    EXPECT_NE(std::string(e.what()).find("has no usable gate"), std::string::npos) << e.what();
  }
}

// The engine applies an inline setting only when its settings file holds the key.
TEST(AnalysisEndToEnd, EngineSettingsFileHoldsTheKeysJobsSetInline) {
  const json settings = json::parse(ReadWholeFile(GetOrvexSettingsPath(QUARVEL_PROGRAM_DIR)));
  for (const auto& [key, value] : Serialize(ModAll_C())["Orvex_Settings"].items()) {
    EXPECT_TRUE(settings.contains(key)) << key;
  }
}

TEST(AnalysisEndToEnd, DefaultModelThroughTheRealEngine) {
  ScratchFolder work;
  const DefaultClass settings;
  const TrueModClass true_model;
  SystemClass s = DefaultSystem();
  s.Model.label = "System 1";
  s.Inv_ModelNorm = ModelNorm("Smooth");
  const AnalysisSetup app{true_model, work.path(), settings, 1, 1, 1, 1, QUARVEL_PROGRAM_DIR};
  Orvex_fwr_std_inv(s, app, settings.Inv_Nlayer, settings.Inv_Vertical_con, settings.Inv_Tkh_1layer,
                    settings.Inv_MaxDepth_Scaling, settings.Inv_Layer1_Thk_Scaling);
  for (const char* f : {"fwr.json", "inv.json", "fwr_output.json", "inv_output.json"}) {
    EXPECT_TRUE(fs::is_regular_file(work / f)) << f;
  }
  EXPECT_LT(s.Model.DataFit, 1.5);
  EXPECT_GT(s.Model.DataFit, 0);
  EXPECT_GT(s.Model.doi, 50);
  ASSERT_EQ(s.Model.Res_inv.size(), 30u);
  // Noise-free data of a smooth inversion: the conductive middle layer shows, between the resistive ones.
  const auto& res = s.Model.Res_inv;
  const double least = *std::min_element(res.begin(), res.end());
  EXPECT_LT(least, 60);
  EXPECT_GT(res.front(), least);
  // Every gate of the forward response is negative-free and the masks keep most gates.
  EXPECT_GT(std::count(s.Model.mask_dBdt_HM.begin(), s.Model.mask_dBdt_HM.end(), true), 10);
}

// A thin conductive cap over resistive ground, the everyday case of TEM soundings. The start model smears the
// cap into the layers below it; the inversion must rebuild it instead of stopping on a plateau after a few
// iterations (misfits of 2.6 to 7 before).
TEST(AnalysisEndToEnd, ConductiveCapsAreFittedBySmallAndLargeLoops) {
  const DefaultClass settings;
  const std::vector<SystemClass> systems =
      load_all_System_wqs(QUARVEL_SOURCE_DIR, settings.InstrumentType_StackTime, [](const std::string&, int) {});
  const struct {
    const char* system;
    std::vector<double> res, thk;
  } cases[] = {
      {"Kelvor2_40x40", {2, 500}, {5}},
      {"Morvik5_20x20", {2, 500}, {5}},
      {"Pondix3_100x100", {5, 500}, {70}},
  };
  for (const auto& c : cases) {
    const auto found =
        std::find_if(systems.begin(), systems.end(), [&](const SystemClass& s) { return s.SystemName == c.system; });
    ASSERT_NE(found, systems.end()) << c.system;
    TrueModClass model;
    model.Res_start = c.res;
    model.Thk_start = c.thk;
    for (const char* norm : {"Smooth", "Blocky"}) {
      SCOPED_TRACE(std::string(c.system) + " " + norm);
      SystemClass s = *found;
      s.Inv_ModelNorm = ModelNorm(norm);
      ScratchFolder work;
      const AnalysisSetup app{model, work.path(), settings, 1, 1, 1, 1, QUARVEL_PROGRAM_DIR};
      testing::StdoutOf([&] {
        Orvex_fwr_std_inv(s, app, settings.Inv_Nlayer, settings.Inv_Vertical_con, settings.Inv_Tkh_1layer,
                          settings.Inv_MaxDepth_Scaling, settings.Inv_Layer1_Thk_Scaling);
      });
      EXPECT_LT(s.Model.DataFit, settings.Inv_MisFit_Warning_Level);
      EXPECT_GT(s.Model.doi, 0);
    }
  }
}

// Every shipped system must analyse the everyday earths of TEM soundings:
// conductive cover, resistive ground, buried conductors. A coil height below
// ground, or first gates inside the turn-off ramp or the receiver filters'
// ring-down (where the modelled response of conductive ground is negative and
// has no logarithm), would make Analyze fail for the user. The data are
// noise-free forward values, so every inversion must fit them. The one other
// accepted end is the no-usable-gate refusal, where the noise model masks
// every gate (a very resistive earth under a small loop). Both model norms are
// run: the form starts with Blocky.
TEST(AnalysisEndToEnd, EveryShippedSystemAnalysesEveryEarthOfTheSweep) {
  const std::vector<Earth> earths = {
      {{80, 30, 150}, {70, 140}},  // the default model
      {{5, 500, 150}, {70, 140}},
      // Half-spaces.
      {{1, 1}, {50}},
      {{3, 3}, {50}},
      {{10, 10}, {50}},
      {{100, 100}, {50}},
      {{1000, 1000}, {50}},
      {{10000, 10000}, {50}},
      // Conductive caps of 5 to 70 m over resistive ground.
      {{1, 100}, {5}},
      {{1, 500}, {70}},
      {{2, 200}, {20}},
      {{2, 500}, {5}},
      {{5, 300}, {5}},
      {{5, 500}, {70}},
      {{10, 500}, {20}},
      {{10, 100}, {70}},
      // A conductor buried at 50 to 80 m, and resistive over conductive ground.
      {{300, 10, 300}, {50, 30}},
      {{100, 10}, {40}},
  };
  const DefaultClass settings;
  const std::vector<SystemClass> systems =
      load_all_System_wqs(QUARVEL_SOURCE_DIR, settings.InstrumentType_StackTime, [](const std::string&, int) {});
  ASSERT_EQ(systems.size(), 19u);
  SweepProgramFolder program;
  const std::vector<SweepOutcome> outcomes = RunSweep(systems, earths, program.path());

  // A 1 ohm-m cap 70 m thick under the 250 and 300 m loops: the start model's low-moment response is negative at
  // its first gates. Under the 300 m loop no positive trial model is found and the analysis ends on the start
  // model; under the 250 m loop the blocky analysis ends at a misfit of 2.9 (0.18 with the smooth norm). A 1 ohm-m
  // cap 5 m thick under the 40 and 60 m loops is smeared by the start model into the layers below, and the
  // inversion ends in a local minimum (misfits of 3.7 and 1.65; a sharp start fits both).
  const std::map<std::string, Limit> known_limits = testing::KnownLimits({
      {"1/70 500", Limit::NegativeStartResponse, "Pondix6_300x300 Pondix4_250x250:B"},
      {"1/5 100", Limit::LocalMinimum, "Kelvor2_40x40 Morvik5_60x60"},
  });
  ExpectEveryAnalysisFits(outcomes, known_limits, settings.Inv_MisFit_Warning_Level);
}

// Earths that no other test holds, drawn at random from a fixed seed, so that Quarvel's engine settings are not
// chosen on the everyday earths above alone.
TEST(AnalysisEndToEnd, EveryShippedSystemAnalysesEarthsDrawnAtRandom) {
  const std::vector<Earth> earths = RandomEarths(20261227, 6);
  ASSERT_EQ(earths.size(), 36u);
  const DefaultClass settings;
  const std::vector<SystemClass> systems =
      load_all_System_wqs(QUARVEL_SOURCE_DIR, settings.InstrumentType_StackTime, [](const std::string&, int) {});
  SweepProgramFolder program;
  const std::vector<SweepOutcome> outcomes = RunSweep(systems, earths, program.path());

  // Most are saline ground under a cover and resistive covers over good conductors, whose sharp contrasts fall
  // between the analysis' own layers; the causes are found by forward runs alone.
  const std::map<std::string, Limit> known_limits = testing::KnownLimits({
      {"1.4/61 143/107 671", Limit::NegativeStartResponse, "Pondix6_300x300"},
      {"1.55/148 14.3/63.6 4.52", Limit::NegativeStartResponse, "Pondix6_400x400"},
      {"113/52.7 1.29/19.2 113", Limit::TruthOffTheLayers, "Pondix4_200x200:S Pondix4_250x250"},
      {"1290/63.9 1.55/110 31.5", Limit::TruthOffTheLayers, "Morvik8_100x100:S Pondix6_300x300 Dessar2_heli_16x12:B"},
      {"1290/63.9 1.55/110 31.5", Limit::LocalMinimum, "Morvik5_20x20"},
      {"16.6/33.6 0.237", Limit::TruthOffTheLayers, "Pondix3_150x150 Pondix4_200x200"},
      {"16.6/33.6 0.237", Limit::LocalMinimum, "Pondix6_300x300"},
      {"2.18/64.6 417/97.3 1.31/144 9.6", Limit::LocalMinimum, "Pondix6_400x400"},
      {"2760/63.2 4.04/101 12.5", Limit::TruthOffTheLayers,
       "Dessar4_heli_24x18 Kelvor2_40x40:S Morvik8_100x100:S Pondix4_200x200:S Pondix4_250x250 Pondix6_300x300 "
       "Talune1_2x4:S"},
      {"2760/63.2 4.04/101 12.5", Limit::LocalMinimum,
       "Kelvor1_5x5 Morvik10_talune_2x4 Pondix3_150x150 Morvik8_100x100:B"},
      {"431/91.8 1.58/108 25", Limit::TruthOffTheLayers,
       "Morvik5_60x60 Morvik8_100x100 Pondix3_100x100:S Pondix4_200x200 Pondix6_400x400 Yelmar2_heli_25x20"},
      {"47.8/14 0.247", Limit::TruthOffTheLayers,
       "Morvik5_20x20 Morvik5_25x25 Morvik5_30x30 Morvik5_60x60 Dessar4_heli_24x18 Morvik10_talune_2x4 Pondix3_150x150 "
       "Talune1_2x4"},
      {"47.8/14 0.247", Limit::LocalMinimum,
       "Dessar2_heli_16x12:S Morvik8_100x100 Pondix3_100x100:S Yelmar2_heli_25x20"},
      {"713/87.2 2.65/70 39.8", Limit::TruthOffTheLayers, "Morvik5_20x20:S Dessar4_heli_24x18:S Morvik8_100x100"},
      {"83.8/52.9 0.274", Limit::TruthOffTheLayers,
       "Morvik5_30x30 Morvik8_100x100 Pondix3_150x150 Pondix4_250x250 Yelmar2_heli_25x20"},
      {"909/22 2.24/85.6 117", Limit::LocalMinimum, "Pondix6_400x400 Morvik5_30x30:B"},
      {"95.8/45.1 0.58", Limit::TruthOffTheLayers,
       "Morvik5_20x20 Morvik5_30x30 Morvik8_100x100 Pondix3_100x100:S Pondix3_150x150 Yelmar2_heli_25x20"},
      {"95.8/45.1 0.58", Limit::LocalMinimum, "Dessar2_heli_16x12:S Pondix4_250x250"},
  });
  ExpectEveryAnalysisFits(outcomes, known_limits, settings.Inv_MisFit_Warning_Level);
}

// A resistive cover over a thick good conductor: the conductor's boundaries fall between the analysis' own layers,
// so a misfit of 1 to 1.5 is what the fixed layering allows. Before, these analyses stopped at iteration 7 to 9 on
// a damped step that raised the total norm, with misfits of 9 to 24.
TEST(AnalysisEndToEnd, AResistiveCoverOverAThickConductorFitsUnderSmallAndLargeLoops) {
  const DefaultClass settings;
  std::vector<SystemClass> systems;
  for (const SystemClass& s :
       load_all_System_wqs(QUARVEL_SOURCE_DIR, settings.InstrumentType_StackTime, [](const std::string&, int) {})) {
    for (const char* name : {"Pondix3_100x100", "Pondix3_150x150", "Yelmar2_heli_25x20", "Talune1_2x4"})
      if (s.SystemName == name) systems.push_back(s);
  }
  ASSERT_EQ(systems.size(), 4u);
  SweepProgramFolder program;
  for (const SweepOutcome& o : RunSweep(systems, {{{625, 2.1, 34.2, 806.4}, {69.3, 90, 33.1}}}, program.path())) {
    EXPECT_EQ(o.failure, "") << o.name;
    EXPECT_TRUE(o.fit > 0 && o.fit < 2) << o.name << ": misfit " << o.fit;
  }
}

TEST(AnalysisEndToEnd, FailingEngineGivesTheFatalTextAndStoresNoResult) {
  FakeProgramFolder program;
  ScopedEnv env("FAKE_ORVEX_MODE", "exit1");
  const DefaultClass settings;
  const TrueModClass true_model;
  SystemClass s = DefaultSystem();
  const AnalysisSetup app{true_model, program.run_folder(), settings, 1, 1, 1, 1, program.path()};
  try {
    testing::StdoutOf([&] { Orvex_fwr_std_inv(s, app, 30, 1.8, -1, 60, 0.15); });
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Fatal error in TEM modeling code Orvex, model Analyze not possible");
  }
  EXPECT_EQ(s.Model.DataFit, -999);
  EXPECT_EQ(s.Model.doi, -999);
  EXPECT_TRUE(s.Model.Res_inv.empty());
  EXPECT_FALSE(fs::exists(program.run_folder() / "fwr_output.json"));
  EXPECT_FALSE(fs::exists(program.run_folder() / "inv.json"));
}

}  // namespace
}  // namespace quarvel
