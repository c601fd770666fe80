// The checks a job passes at the door, for the faults that the whole-program tests cannot set up alone.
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
  d.input_json = {{"ResponseType", 1}};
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

}  // namespace
}  // namespace inversion
