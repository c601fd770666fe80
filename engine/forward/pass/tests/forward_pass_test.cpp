// The forward pass against closed forms, finite differences and itself (threads, positions).
#include "engine/forward/pass/forward_pass.h"

#include <omp.h>

#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "engine/forward/pass/log_data.h"
#include "engine/forward/pass/tests/forward_fixture.h"

namespace inversion {
namespace {

using testing::AllPredictions;
using testing::CentralLoopDataset;
using testing::LayeredLayout;
using testing::Logspace;
using testing::ModelsOf;
using testing::Position;

// -dBz/dt per unit moment at the centre of a loop of radius a on a half-space of conductivity sigma after
// a step turn-off (Ward and Hohmann).
double CentralLoopHalfSpaceDbdt(double sigma, double a, double t) {
  const double mu0 = 4e-7 * std::numbers::pi;
  const double theta = std::sqrt(mu0 * sigma / (4.0 * t));
  const double ta = theta * a;
  const double bracket =
      3.0 * std::erf(ta) - 2.0 / std::sqrt(std::numbers::pi) * ta * (3.0 + 2.0 * ta * ta) * std::exp(-ta * ta);
  return bracket / (sigma * a * a * a) / (std::numbers::pi * a * a);
}

// Box-gate mean of the closed form over [a, b] (composite Simpson rule).
double GateMeanOfClosedForm(double sigma, double a, double open, double close) {
  constexpr int kIntervals = 400;
  const double h = (close - open) / kIntervals;
  double sum = CentralLoopHalfSpaceDbdt(sigma, a, open) + CentralLoopHalfSpaceDbdt(sigma, a, close);
  for (int i = 1; i < kIntervals; ++i)
    sum += (i % 2 != 0 ? 4.0 : 2.0) * CentralLoopHalfSpaceDbdt(sigma, a, open + i * h);
  return sum * h / 3.0 / (close - open);
}

TEST(ForwardPass, HalfSpaceGatedDbdtMatchesClosedForm) {
  // Ideal step turn-off two ways: the derivative of the step response (ResponseType 1), and the step
  // response convolved with a 10 ns ramp to zero (ResponseType 2); box gates 20 % wide from 1e-5 to 1e-2 s.
  const double side = 40.0;
  const double radius = side / std::sqrt(std::numbers::pi);  // loop of the same area
  const std::vector<double> centres = Logspace(1e-5, 1e-2, 16);
  for (double rho : {1.0, 10.0, 100.0, 1000.0}) {
    for (int response_type : {1, 2}) {
      InputModel input;
      input.N_Layer = 1;
      DatasetRecord d = CentralLoopDataset(centres, side, response_type);
      for (size_t i = 0; i < centres.size(); ++i) {
        d.Time_Open[i] = 0.9 * centres[i];
        d.Time_Close[i] = 1.1 * centres[i];
      }
      d.Waveform.Time = {-1e-8, 0.0};
      d.Waveform.Amplitude = {1.0, 0.0};
      input.Model_position.push_back(Position({rho}, {}, {d}));
      std::vector<InversionModel> models = ModelsOf(input);
      EngineSettings settings;
      settings.Waveform_Convolve = true;
      const ForwardPassResult r = RunForwardPass(
          input, models, LayeredLayout(1, false), settings, ObservedData{},
          {.with_derivatives = false, .record_model_predictions = false, .store_dataset_predictions = false}, nullptr);
      ASSERT_EQ(r.datasets.size(), 1u);
      const std::vector<double>& p = r.datasets[0].predicted;
      ASSERT_EQ(p.size(), centres.size());
      for (size_t i = 0; i < centres.size(); ++i) {
        const double expected = GateMeanOfClosedForm(1.0 / rho, radius, d.Time_Open[i], d.Time_Close[i]);
        EXPECT_NEAR(p[i], expected, 0.003 * expected)
            << "rho " << rho << ", type " << response_type << ", t = " << centres[i] << ", ratio " << p[i] / expected;
      }
    }
  }
}

// Three layers, two datasets (low and high moment gates), LogData.
struct LayeredJob {
  InputModel input;
  std::vector<InversionModel> models;
  std::vector<ParameterLayoutEntry> layout = LayeredLayout(3, true);
  EngineSettings settings;
  LayeredJob(const std::vector<double>& res, const std::vector<double>& thk, int positions) {
    input.N_Layer = 3;
    input.Smooth_model = false;
    for (int i = 0; i < positions; ++i) {
      input.Model_position.push_back(Position(res, thk,
                                              {CentralLoopDataset(Logspace(1e-5, 3e-4, 8), 40.0, 1),
                                               CentralLoopDataset(Logspace(1e-4, 5e-3, 10), 40.0, 1)}));
    }
    models = ModelsOf(input);
    settings.LogData = true;
  }
  ForwardPassResult Run(bool with_derivatives) {
    return RunForwardPass(
        input, models, layout, settings, ObservedData{},
        {.with_derivatives = with_derivatives, .record_model_predictions = false, .store_dataset_predictions = false},
        nullptr);
  }
};

TEST(ForwardPass, JacobianMatchesFiniteDifferencesOfLogDataInLogParameters) {
  const std::vector<double> res = {80.0, 30.0, 150.0};
  const std::vector<double> thk = {70.0, 140.0};
  LayeredJob job(res, thk, 1);
  const ForwardPassResult base = job.Run(true);
  // Central differences of ln d in ln m, one parameter at a time; the step is large enough that the
  // solver's own rounding (about 1e-7 of the response) does not show.
  const double h = 0.03;
  for (int c = 0; c < 5; ++c) {
    auto run_at = [&](double factor) {
      LayeredJob j(res, thk, 1);
      if (c < 3) {
        j.models[0].res[c] *= factor;
      } else {
        j.models[0].thk[c - 3] *= factor;
      }
      return j.Run(false);
    };
    const ForwardPassResult up = run_at(std::exp(h));
    const ForwardPassResult down = run_at(std::exp(-h));
    for (size_t k = 0; k < base.datasets.size(); ++k) {
      const Eigen::MatrixXd& jac = base.datasets[k].jacobian;
      ASSERT_EQ(jac.cols(), 5);
      ASSERT_EQ(jac.rows(), static_cast<Eigen::Index>(base.datasets[k].predicted.size()));
      const std::vector<double> lu = ApplyLogData(up.datasets[k].predicted, true);
      const std::vector<double> ld = ApplyLogData(down.datasets[k].predicted, true);
      for (Eigen::Index g = 0; g < jac.rows(); ++g) {
        const double fd = (lu[g] - ld[g]) / (2.0 * h);
        EXPECT_NEAR(jac(g, c), fd, 0.02 * std::fabs(fd) + 2e-3) << "dataset " << k << " gate " << g << " col " << c;
      }
    }
  }
}

TEST(ForwardPass, PredictionsBitwiseIdenticalForThreadsAndPositionCounts) {
  const std::vector<double> res = {80.0, 30.0, 150.0};
  const std::vector<double> thk = {70.0, 140.0};
  LayeredJob one(res, thk, 1);
  const ForwardPassResult single = one.Run(true);
  std::vector<ForwardPassResult> runs;
  for (int threads : {1, 8}) {
    LayeredJob many(res, thk, 20);
    many.settings.N_Threads = threads;
    runs.push_back(many.Run(true));
  }
  for (const ForwardPassResult& r : runs) {
    ASSERT_EQ(r.datasets.size(), 40u);
    for (size_t k = 0; k < r.datasets.size(); ++k) {
      const DatasetPrediction& ref = single.datasets[k % 2];
      EXPECT_EQ(r.datasets[k].predicted, ref.predicted) << k;
      EXPECT_TRUE(r.datasets[k].jacobian == ref.jacobian) << k;
    }
  }
}

TEST(ForwardPass, ThreadCountStaysWithThePass) {
  // The requested count sizes the pass's own loop; the process's OpenMP default is left as it was.
  const int before = omp_get_max_threads();
  LayeredJob many({80.0, 30.0, 150.0}, {70.0, 140.0}, 4);
  many.settings.N_Threads = before + 3;
  many.Run(false);
  EXPECT_EQ(omp_get_max_threads(), before);
}

TEST(ForwardPass, ErrorOfOnePositionReachesTheCaller) {
  // Position 13 of 20 has its receiver below ground: the pass ends with that error on the calling thread.
  LayeredJob job({80.0, 30.0, 150.0}, {70.0, 140.0}, 20);
  job.settings.N_Threads = 4;
  job.input.Model_position[13].LineNum = 7;
  job.input.Model_position[13].StaNum = 113;
  job.input.Model_position[13].DataSet[1].RxTxGeo.RxCoil_XYZPos = {0.0, 0.0, -1.0};
  try {
    job.Run(false);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(),
                 "Model position at line 7, station 113, dataset 1: Rx coil height became negative after TxHeight "
                 "override: no TxHeight replaces the transmitter height, so the receiver height is the "
                 "'RxCoil_XYZPos' z of -1 m, below the ground (heights count upwards from the ground).");
  }
}

TEST(ForwardPass, NonFinitePredictionIsAnErrorAndNothingIsGathered) {
  // Position 1 of 2 has a resistivity that is not a number and datasets without gates, so its raw response
  // becomes its prediction: the pass fails before any prediction is stored, also position 0's.
  LayeredJob job({80.0, 30.0, 150.0}, {70.0, 140.0}, 2);
  job.settings.N_Threads = 2;
  for (DatasetRecord& d : job.input.Model_position[1].DataSet) {
    d.Time_Open.clear();
    d.Time_Close.clear();
  }
  job.models[1].res[0] = std::nan("");
  try {
    RunForwardPass(job.input, job.models, job.layout, job.settings, ObservedData{},
                   {.with_derivatives = false, .record_model_predictions = true, .store_dataset_predictions = true},
                   nullptr);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Forward response is not finite at gate 0 of dataset 0 of model position 1.");
  }
  EXPECT_TRUE(job.input.Model_position[0].DataSet[0].dBdt_Fwr.empty());
  EXPECT_TRUE(job.models[0].predicted.empty());
}

}  // namespace
}  // namespace inversion
