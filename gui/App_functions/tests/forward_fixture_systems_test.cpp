// The shipped-system rows of the engine's forward-pass fixture against the
// system files of Systems_wqs, read through the catalogue and sent in a
// forward job as an analysis sends them: the accuracy the engine's tests
// measure on those rows holds for the systems the program ships.
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "engine/forward/pass/tests/forward_fixture.h"
#include "gui/App_functions/orvex_run.h"
#include "gui/App_functions/system_catalogue.h"
#include "gui/App_functions/tests/fake_program_folder.h"

namespace quarvel {
namespace {

using nlohmann::json;
namespace fixture = inversion::testing;

std::vector<double> Doubles(const json& array) { return array.get<std::vector<double>>(); }

// The fixture builds its gates in seconds, the GUI in microseconds and then
// converts: the same gates but for the last bits (some 15 units in the last
// place at most).
void ExpectSameGateTimes(const json& sent, const std::vector<double>& fixture_times) {
  const std::vector<double> times = Doubles(sent);
  ASSERT_EQ(times.size(), fixture_times.size());
  for (size_t i = 0; i < times.size(); ++i) EXPECT_NEAR(times[i], fixture_times[i], 1e-13 * times[i]) << "gate " << i;
}

// Every field of the fixture's dataset for one moment, against the dataset
// the GUI sent for it.
void ExpectSameDataset(const json& sent, const inversion::DatasetRecord& expected) {
  EXPECT_EQ(sent["ResponseType"], expected.ResponseType);
  EXPECT_EQ(sent["GateShape"], expected.GateShape);
  if (expected.GateShape == 1) {  // a square gate reads no parameter
    EXPECT_EQ(sent["GateShapePar1"], expected.GateShapePar1);
  }
  {
    SCOPED_TRACE("Time_Open");
    ExpectSameGateTimes(sent["Time_Open"], expected.Time_Open);
  }
  {
    SCOPED_TRACE("Time_Close");
    ExpectSameGateTimes(sent["Time_Close"], expected.Time_Close);
  }
  EXPECT_EQ(Doubles(sent["Waveform"]["Time"]), expected.Waveform.Time);
  EXPECT_EQ(Doubles(sent["Waveform"]["Amplitude"]), expected.Waveform.Amplitude);
  // The fixture writes the period in seconds, the GUI multiplies microseconds by 1e-6.
  EXPECT_DOUBLE_EQ(sent["Waveform"]["PeriodTime"].get<double>(), expected.Waveform.PeriodTime);
  ASSERT_TRUE(expected.LP_Filter);
  EXPECT_EQ(sent["LP_Filter"]["N_Filt"], expected.LP_Filter->N_Filt);
  EXPECT_EQ(Doubles(sent["LP_Filter"]["CutOff"]), expected.LP_Filter->CutOff);
  const json& geometry = sent["RxTxGeo"];
  EXPECT_EQ(geometry["TxLoop_Area"], expected.RxTxGeo.TxLoop_Area);
  EXPECT_EQ(Doubles(geometry["TxLoop_XYZPos"]), expected.RxTxGeo.TxLoop_XYZPos);
  EXPECT_EQ(Doubles(geometry["RxCoil_XYZPos"]), expected.RxTxGeo.RxCoil_XYZPos);
  EXPECT_EQ(Doubles(geometry["TxLoop_CornersX"]), expected.RxTxGeo.TxLoop_CornersX);
  EXPECT_EQ(Doubles(geometry["TxLoop_CornersY"]), expected.RxTxGeo.TxLoop_CornersY);
}

TEST(ShippedSystemFixture, EachRowIsTheJobTheGuiSendsForItsSystemFile) {
  const std::vector<SystemClass> catalogue =
      load_all_System_wqs(QUARVEL_SOURCE_DIR, DefaultClass().InstrumentType_StackTime,
                          [](const std::string& text, int) { ADD_FAILURE() << text; });
  testing::FakeProgramFolder program;
  const fixture::ShippedSystem* rows[] = {&fixture::kKelvor1, &fixture::kMorvik5, &fixture::kKelvor2,
                                          &fixture::kPondix6};
  for (const fixture::ShippedSystem* row : rows) {
    SCOPED_TRACE(row->name);
    const auto shipped = std::find_if(catalogue.begin(), catalogue.end(),
                                      [&](const SystemClass& s) { return s.SystemName == row->name; });
    ASSERT_NE(shipped, catalogue.end()) << "no shipped system " << row->name;
    SystemClass system = *shipped;
    const std::filesystem::path job_file = program.run_folder() / "fwr.json";
    Orvex_Fwr_Inv_1mod_LM_HM(system, TrueModClass(), job_file, false, program.path());
    const json datasets = json::parse(testing::ReadWholeFile(job_file))["Model_position"][0]["DataSet"];
    ASSERT_EQ(datasets.size(), 2u);
    for (const auto& [name, moment, sent] :
         {std::tuple{"low moment", &row->low, &datasets[0]}, {"high moment", &row->high, &datasets[1]}}) {
      SCOPED_TRACE(name);
      ExpectSameDataset(*sent, fixture::MomentDataset(*moment, row->side, row->gate_shape, row->cutoffs));
    }
  }
}

}  // namespace
}  // namespace quarvel
