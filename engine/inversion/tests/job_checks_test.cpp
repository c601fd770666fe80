// The checks a job passes at the door, for the faults that the whole-program tests cannot set up alone.
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "engine/forward/pass/tests/forward_fixture.h"
#include "engine/input/parameter_types.h"
#include "engine/inversion/job_checks.h"

namespace inversion {
namespace {

using testing::CentralLoopDataset;
using testing::Logspace;
using testing::Position;

// A dataset that passes every check, with its transmitter and receiver at the given heights.
DatasetRecord Dataset(double tx_z, double rx_z) {
  DatasetRecord d = CentralLoopDataset(Logspace(1e-5, 1e-3, 4), 40.0, 1);
  d.input_json = KeepJson({{"ResponseType", 1}});
  d.dBdt_Inp.assign(4, 1e-9);
  d.Std_Inp.assign(4, 0.03);
  d.RxTxGeo.TxLoop_XYZPos = {0.0, 0.0, tx_z};
  d.RxTxGeo.RxCoil_XYZPos = {0.0, 0.0, rx_z};
  return d;
}

// Two positions of two datasets; the second dataset of the second position has the given heights and the
// first dataset of every position its transmitter at `first_tx_z`, its receiver 1 m above.
InputModel TwoPositions(double first_tx_z, double tx_z, double rx_z, std::optional<double> start_tx_height) {
  InputModel input;
  input.N_Layer = 2;
  input.Smooth_model = false;
  for (int i = 0; i < 2; ++i) {
    input.Model_position.push_back(
        Position({10.0, 100.0}, {20.0}, {Dataset(first_tx_z, first_tx_z + 1.0), Dataset(first_tx_z, first_tx_z)}));
    input.Model_position.back().Model_start.TxHeight = start_tx_height;
  }
  input.Model_position[1].DataSet[1] = Dataset(tx_z, rx_z);
  return input;
}

TEST(CheckJobInput, ReceiverBelowGroundNamesThePlaceTheHeightAndWhy) {
  struct Case {
    const char* name;
    bool tx_height_inverted;  // the job's TxHeight_inv, with TxHeight in ParTypes
    double first_tx_z, tx_z, rx_z;
    std::optional<double> start_tx_height;
    std::string message;  // empty: the job passes
  };
  const std::string place = "Model position 1, dataset 1: Rx coil height became negative after TxHeight override: ";
  const Case cases[] = {
      {"receiver on the ground", false, 0.0, 0.0, 0.0, std::nullopt, ""},
      {"receiver below ground, no TxHeight", false, 0.0, 0.0, -1.5, std::nullopt,
       place +
           "no TxHeight replaces the transmitter height, so the receiver height is the 'RxCoil_XYZPos' z of -1.5 m, "
           "below the ground (heights count upwards from the ground)."},
      // 28 m under a transmitter at 30 m that the start TxHeight puts at 1 m: 28 + (1 - 30) = -1 m.
      {"start TxHeight lowers the receiver below ground", true, 0.0, 30.0, 28.0, 1.0,
       place + "the receiver height is -1 m, the 'RxCoil_XYZPos' z of 28 m moved with the transmitter from its "
               "'TxLoop_XYZPos' z of 30 m to TxHeight 1 m, below the ground."},
      // Without a start value the inversion starts from the first dataset's transmitter, 2 m: 5 + (2 - 10) = -3 m.
      {"first dataset's transmitter height lowers the receiver", true, 2.0, 10.0, 5.0, std::nullopt,
       place + "the receiver height is -3 m, the 'RxCoil_XYZPos' z of 5 m moved with the transmitter from its "
               "'TxLoop_XYZPos' z of 10 m to TxHeight 2 m, below the ground."},
      {"a higher TxHeight lifts the receiver", true, 0.0, 30.0, 28.0, 31.0, ""},
  };
  for (const Case& c : cases) {
    EngineSettings settings;
    settings.IteMax = 0;
    settings.ParTypes = {Res, Thk};
    if (c.tx_height_inverted) settings.ParTypes.push_back(TxHeight);
    InputModel input = TwoPositions(c.first_tx_z, c.tx_z, c.rx_z, c.start_tx_height);
    input.TxHeight_inv = c.tx_height_inverted;
    try {
      CheckJobInput(settings, input);
      EXPECT_EQ(c.message, "") << c.name << ": no error";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), c.message) << c.name;
    }
  }
  // TxHeight_inv in a forward job whose settings do not list TxHeight: nothing moves the transmitter, so the
  // receiver keeps its own height of 28 m.
  EngineSettings forward;
  forward.IteMax = 0;
  forward.ParTypes = {Res, Thk};
  InputModel input = TwoPositions(0.0, 30.0, 28.0, 1.0);
  input.TxHeight_inv = true;
  EXPECT_NO_THROW(CheckJobInput(forward, input));
}

// Masks, interpolated datasets and positions without data are jobs to run; what would leave nothing to fit, or
// weights that mean nothing, is refused.
TEST(CheckJobInput, MasksInterpolatedDatasetsAndEmptyPositionsPassWhileNothingToFitIsRefused) {
  const auto clear_gates = [](DatasetRecord& d) {
    for (std::vector<double>* list : {&d.dBdt_Inp, &d.Std_Inp, &d.Time_Open, &d.Time_Close}) list->clear();
  };
  const auto every_dataset = [](InputModel& input, const std::function<void(DatasetRecord&)>& change) {
    for (ModelPositionRecord& p : input.Model_position) {
      for (DatasetRecord& d : p.DataSet) change(d);
    }
  };
  const std::string place = "Model position 0, dataset 0: ";
  const std::string nothing_weighted =
      "Every 'Std_Inp' value of the job is 0, so no observed value carries weight and there is nothing to fit; "
      "give the values to be fitted a relative error 'Std_Inp' > 0 (0 masks a single value).";
  const std::string nothing_observed =
      "No dataset of the job holds observed values in 'dBdt_Inp', so the 3 iterations of IteMax have nothing to "
      "fit; give observed data or set IteMax to 0 for a forward run.";
  struct Case {
    const char* name;
    int iterations;
    std::function<void(InputModel&)> change;
    std::string message;  // empty: the job passes
  };
  const Case cases[] = {
      {"one gate masked", 3, [](InputModel& in) { in.Model_position[0].DataSet[0].Std_Inp[2] = 0.0; }, ""},
      {"every gate of one position masked", 3,
       [](InputModel& in) {
         for (DatasetRecord& d : in.Model_position[0].DataSet) d.Std_Inp.assign(4, 0.0);
       },
       ""},
      {"every gate of the job masked", 3,
       [&](InputModel& in) { every_dataset(in, [](DatasetRecord& d) { d.Std_Inp.assign(4, 0.0); }); },
       nothing_weighted},
      {"every gate of a forward job masked", 0,
       [&](InputModel& in) { every_dataset(in, [](DatasetRecord& d) { d.Std_Inp.assign(4, 0.0); }); },
       nothing_weighted},
      {"negative STD", 3, [](InputModel& in) { in.Model_position[0].DataSet[0].Std_Inp[1] = -0.03; },
       place + "every 'Std_Inp' value must be finite and >= 0 (0 masks a value)."},
      {"NaN STD", 3,
       [](InputModel& in) { in.Model_position[0].DataSet[0].Std_Inp[1] = std::numeric_limits<double>::quiet_NaN(); },
       place + "every 'Std_Inp' value must be finite and >= 0 (0 masks a value)."},
      {"infinite STD", 0,
       [](InputModel& in) { in.Model_position[0].DataSet[0].Std_Inp[3] = std::numeric_limits<double>::infinity(); },
       place + "every 'Std_Inp' value must be finite and >= 0 (0 masks a value)."},
      {"interpolated dataset beside gated ones", 3,
       [&](InputModel& in) { clear_gates(in.Model_position[0].DataSet[0]); }, ""},
      {"data without gates", 3,
       [](InputModel& in) {
         in.Model_position[0].DataSet[0].Time_Open.clear();
         in.Model_position[0].DataSet[0].Time_Close.clear();
       },
       place + "'Time_Open' holds 0 values for 4 data values in 'dBdt_Inp'."},
      {"STD without data", 0,
       [](InputModel& in) {
         DatasetRecord& d = in.Model_position[0].DataSet[0];
         d.dBdt_Inp.clear();
         d.Time_Open.clear();
         d.Time_Close.clear();
       },
       place + "'Std_Inp' holds 4 values for 0 data values in 'dBdt_Inp'."},
      {"position without datasets", 3, [](InputModel& in) { in.Model_position[0].DataSet.clear(); }, ""},
      {"forward job without observed values", 0,
       [&](InputModel& in) {
         in.Model_position[0].DataSet.clear();
         every_dataset(in, clear_gates);
       },
       ""},
      {"inversion without observed values", 3,
       [&](InputModel& in) {
         in.Model_position[1].DataSet.clear();
         every_dataset(in, clear_gates);
       },
       nothing_observed},
  };
  for (const Case& c : cases) {
    EngineSettings settings;
    settings.IteMax = c.iterations;
    settings.ParTypes = {Res, Thk};
    InputModel input = TwoPositions(0.0, 0.0, 0.0, std::nullopt);
    c.change(input);
    try {
      CheckJobInput(settings, input);
      EXPECT_EQ(c.message, "") << c.name << ": no error";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), c.message) << c.name;
    }
  }
}

}  // namespace
}  // namespace inversion
