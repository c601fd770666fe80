// The forward pass against closed forms, finite differences and itself (threads, positions).
#include "engine/forward/pass/forward_pass.h"

#include <omp.h>

#include <cmath>
#include <filesystem>
#include <iterator>
#include <numbers>

#include <gtest/gtest.h>

#include "engine/forward/fht/fht_setup.h"
#include "engine/forward/fht/loop_response.h"
#include "engine/forward/pass/log_data.h"
#include "engine/forward/pass/shared_raw_solve.h"
#include "engine/forward/pass/tests/central_loop_truth.h"
#include "engine/forward/pass/tests/forward_fixture.h"

namespace inversion {
namespace {

using testing::AllPredictions;
using testing::CentralLoopDataset;
using testing::CentralLoopHalfSpaceDbdt;
using testing::LayeredLayout;
using testing::Logspace;
using testing::ModelsOf;
using testing::Position;

// How a gated ResponseType 2 dataset of these tests sees the transmitter: a 10 ns linear ramp to zero that
// ends at 0 and, when `period` is positive, the repetition of the pulse with alternating signs.
struct PulseTrain {
  double ramp = 1e-8;
  double period = 0.0;
  // The dB/dt the chain computes from a step-off dB/dt `dbdt`: the ramp's mean of dbdt over [t, t + ramp]
  // (Simpson's rule; dbdt is smooth on that scale), summed over the repetitions.
  template <class F>
  double Of(F&& dbdt, double t) const {
    const int pulses = period > 0.0 ? 4 : 1;
    double sum = 0.0;
    for (int k = 0; k < pulses; ++k) {
      const double u = t + k * period;
      const double mean = (dbdt(u) + 4.0 * dbdt(u + 0.5 * ramp) + dbdt(u + ramp)) / 6.0;
      sum += (k % 2 == 0 ? 1.0 : -1.0) * mean;
    }
    return sum;
  }
};

// Box-gate mean of f over [open, close] (composite Simpson rule).
template <class F>
double GateMean(F&& f, double open, double close) {
  constexpr int kIntervals = 400;
  const double h = (close - open) / kIntervals;
  double sum = f(open) + f(close);
  for (int i = 1; i < kIntervals; ++i) sum += (i % 2 != 0 ? 4.0 : 2.0) * f(open + i * h);
  return sum * h / 3.0 / (close - open);
}

// The cases of the gated tests: ResponseType 1, and 2 with and without the repetition of the pulse.
struct GatedCase {
  int response_type;
  double period;
};
constexpr GatedCase kGatedCases[] = {{1, 0.0}, {2, 0.0}, {2, 1e-2}};

// A central-loop dataset of box gates 20 % wide centred from 1e-5 to 1e-2 s, and the settings of its case.
DatasetRecord GatedDataset(const GatedCase& c, double side, EngineSettings& settings) {
  DatasetRecord d = CentralLoopDataset(Logspace(1e-5, 1e-2, 16), side, c.response_type);
  for (size_t i = 0; i < d.Time_Open.size(); ++i) {
    const double centre = 0.5 * (d.Time_Open[i] + d.Time_Close[i]);
    d.Time_Open[i] = 0.9 * centre;
    d.Time_Close[i] = 1.1 * centre;
  }
  const PulseTrain pulse;
  d.Waveform.Time = {-pulse.ramp, 0.0};
  d.Waveform.Amplitude = {1.0, 0.0};
  d.Waveform.PeriodTime = c.period;
  settings.Waveform_Convolve = true;
  settings.Waveform_Rep = c.period > 0.0;
  return d;
}

std::vector<double> GatedPrediction(InputModel& input, const EngineSettings& settings, int layers) {
  std::vector<InversionModel> models = ModelsOf(input);
  const ForwardPassResult r = RunForwardPass(
      input, models, LayeredLayout(layers, false), settings, ObservedData{},
      {.with_derivatives = false, .record_model_predictions = false, .store_dataset_predictions = false}, nullptr);
  return r.datasets.at(0).predicted;
}

// The engine's own step response of the first dataset of the first position at arbitrary times: the
// solver's set-up for that dataset with its time grid replaced.
std::vector<double> StepResponseAt(InputModel& input, const EngineSettings& settings,
                                   const std::vector<double>& times) {
  const std::vector<InversionModel> models = ModelsOf(input);
  const ModelPositionRecord& position = input.Model_position[0];
  const EarthModel earth = BuildEarthModel(models[0], position);
  const SolveInputs in =
      BuildSolveInputs(position.DataSet[0], settings, models[0], false, LayeredLayout(input.N_Layer, false), false);
  const RequestedTimes none;
  FhtSetup setup;
  EXPECT_TRUE(SetupFhtForward(earth, in.geometry, none, in.filter, in.options, setup));
  PrepareCircularLoopGeometry(setup);
  setup.times = times;
  setup.timeCount = static_cast<int>(times.size());
  std::vector<double> response(times.size(), 0.0);
  FhtCircularLoopResponse(setup, response);
  return response;
}

// Gate means of the dataset's case from the step response b at the gate edges, and their noise.
struct GateTruth {
  std::vector<double> value;
  std::vector<double> noise;
};

// The box-gate mean of -db/dt is (b(open) - b(close)) / w, and the ramp and the repetition are sums of
// shifted step responses: sum_k sign_k (b(t + shift_k) - b(t + shift_k + ramp)) / ramp over the pulses. So
// each gate mean is a sum of coefficients times step responses at the gate edges (type 1), or of Simpson's
// rule for the integrals of b over [edge + shift, edge + shift + ramp] (type 2), which the solver computes
// there directly. Its step response carries rounding noise of its own that grows late (about 1e-4 of b at
// 1e-3 s over a resistive basement, more later): estimated from three more times a relative 1e-7 apart at
// every term, summed with the coefficients' sizes.
GateTruth StepResponseGateMeans(InputModel& input, const EngineSettings& settings, const GatedCase& c,
                                const DatasetRecord& d) {
  const PulseTrain pulse{.period = c.period};
  const int pulses = c.period > 0.0 ? 4 : 1;
  struct Term {
    size_t gate;
    double time, coefficient;
  };
  std::vector<Term> terms;
  for (size_t i = 0; i < d.Time_Open.size(); ++i) {
    const double w = d.Time_Close[i] - d.Time_Open[i];
    for (double edge : {d.Time_Open[i], d.Time_Close[i]}) {
      for (int k = 0; k < pulses; ++k) {
        const double sign = (edge == d.Time_Open[i]) == (k % 2 == 0) ? 1.0 : -1.0;
        if (c.response_type == 1) {
          terms.push_back({i, edge, sign / w});
        } else {
          for (double f : {0.0, 0.5, 1.0}) {
            terms.push_back({i, edge + k * c.period + f * pulse.ramp, sign * (f == 0.5 ? 4.0 : 1.0) / 6.0 / w});
          }
        }
      }
    }
  }
  constexpr int kJitter = 4;
  std::vector<double> times;
  for (const Term& term : terms) {
    for (int j = 0; j < kJitter; ++j) times.push_back(term.time * (1.0 + 1e-7 * j));
  }
  const std::vector<double> b = StepResponseAt(input, settings, times);
  GateTruth truth{std::vector<double>(d.Time_Open.size(), 0.0), std::vector<double>(d.Time_Open.size(), 0.0)};
  for (size_t n = 0; n < terms.size(); ++n) {
    const double* v = &b[n * kJitter];
    truth.value[terms[n].gate] += terms[n].coefficient * v[0];
    double spread = 0.0;
    for (int j = 1; j < kJitter; ++j) spread = std::max(spread, std::fabs(v[j] - v[0]));
    truth.noise[terms[n].gate] += std::fabs(terms[n].coefficient) * spread;
  }
  return truth;
}

// Both tests below allow for the solver's noise three times (in the truth, the prediction and the
// estimate); early on it is negligible.
constexpr double kNoiseAllowance = 3.0;

TEST(ForwardPass, HalfSpaceGatedDbdtMatchesClosedForm) {
  // Ideal step turn-off two ways: the derivative of the step response (ResponseType 1), and the step
  // response convolved with a 10 ns ramp to zero (ResponseType 2), with and without periodic repetition.
  const double side = 40.0;
  const double radius = side / std::sqrt(std::numbers::pi);  // loop of the same area
  for (double rho : {1.0, 10.0, 100.0, 1000.0}) {
    for (const GatedCase& c : kGatedCases) {
      InputModel input;
      input.N_Layer = 1;
      EngineSettings settings;
      const DatasetRecord d = GatedDataset(c, side, settings);
      input.Model_position.push_back(Position({rho}, {}, {d}));
      const std::vector<double> p = GatedPrediction(input, settings, 1);
      ASSERT_EQ(p.size(), d.Time_Open.size());
      const std::vector<double> noise = StepResponseGateMeans(input, settings, c, d).noise;
      const PulseTrain pulse{.period = c.period};
      auto dbdt = [&](double t) { return CentralLoopHalfSpaceDbdt(1.0 / rho, radius, t); };
      auto series = [&](double t) { return c.response_type == 1 ? dbdt(t) : pulse.Of(dbdt, t); };
      for (size_t i = 0; i < p.size(); ++i) {
        const double expected = GateMean(series, d.Time_Open[i], d.Time_Close[i]);
        // The solver's step response meets the closed form to about 2e-4 (loop and filter).
        EXPECT_NEAR(p[i], expected, 5e-4 * std::fabs(expected) + kNoiseAllowance * noise[i])
            << "rho " << rho << ", type " << c.response_type << ", period " << c.period << ", t = " << d.Time_Open[i]
            << ", ratio " << p[i] / expected << ", noise " << noise[i] / std::fabs(expected);
      }
    }
  }
}

TEST(ForwardPass, LayeredGatedDbdtMatchesTheStepResponseAtTheGateEdges) {
  // Earths whose decay steepens beyond t^-2.5 (resistive basements), a conductive one and a half-space.
  struct Earth {
    std::vector<double> res, thk;
  };
  const std::vector<Earth> earths = {
      {{1000.0}, {}}, {{20.0, 1000.0}, {60.0}}, {{100.0, 5.0, 2000.0}, {40.0, 30.0}}, {{300.0, 3.0}, {100.0}}};
  for (const Earth& e : earths) {
    for (const GatedCase& c : kGatedCases) {
      InputModel input;
      input.N_Layer = static_cast<int>(e.res.size());
      input.Smooth_model = false;
      EngineSettings settings;
      const DatasetRecord d = GatedDataset(c, 40.0, settings);
      input.Model_position.push_back(Position(e.res, e.thk, {d}));
      const std::vector<double> p = GatedPrediction(input, settings, input.N_Layer);
      ASSERT_EQ(p.size(), d.Time_Open.size());
      const GateTruth truth = StepResponseGateMeans(input, settings, c, d);
      for (size_t i = 0; i < p.size(); ++i) {
        const double expected = truth.value[i];
        EXPECT_NEAR(p[i], expected, 5e-4 * std::fabs(expected) + kNoiseAllowance * truth.noise[i])
            << "earth " << &e - earths.data() << ", type " << c.response_type << ", period " << c.period
            << ", t = " << d.Time_Open[i] << ", ratio " << p[i] / expected << ", noise "
            << truth.noise[i] / std::fabs(expected);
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
  LayeredJob(const std::vector<double>& res, const std::vector<double>& thk, int positions,
             const GatedCase& c = kGatedCases[0]) {
    input.N_Layer = 3;
    input.Smooth_model = false;
    std::vector<DatasetRecord> datasets = {CentralLoopDataset(Logspace(1e-5, 3e-4, 8), 40.0, c.response_type),
                                           CentralLoopDataset(Logspace(1e-4, 5e-3, 10), 40.0, c.response_type)};
    if (c.response_type == 2) {
      // The pulse of the gated tests above, on these narrower gates.
      for (DatasetRecord& d : datasets) {
        const DatasetRecord pulse = GatedDataset(c, 40.0, settings);
        d.Waveform = pulse.Waveform;
      }
    }
    for (int i = 0; i < positions; ++i) input.Model_position.push_back(Position(res, thk, datasets));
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
  // ResponseType 1, and 2 with and without repetition: the columns go through the same chain as the data.
  const std::vector<double> res = {80.0, 30.0, 150.0};
  const std::vector<double> thk = {70.0, 140.0};
  for (const GatedCase& gc : kGatedCases) {
    LayeredJob job(res, thk, 1, gc);
    const ForwardPassResult base = job.Run(true);
    // Central differences of ln d in ln m, one parameter at a time; the step is large enough that the
    // solver's own rounding (about 1e-7 of the response) does not show.
    const double h = 0.03;
    for (int c = 0; c < 5; ++c) {
      auto run_at = [&](double factor) {
        LayeredJob j(res, thk, 1, gc);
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
          EXPECT_NEAR(jac(g, c), fd, 0.02 * std::fabs(fd) + 2e-3)
              << "type " << gc.response_type << ", period " << gc.period << ", dataset " << k << " gate " << g
              << " col " << c;
        }
      }
    }
  }
}

TEST(ForwardPass, PredictionsBitwiseIdenticalForThreadsAndPositionCounts) {
  // One position on one thread against one position on several (its solves' loops over times and its
  // datasets in parallel), fewer positions than threads, and more positions than threads (one position
  // per thread); with a waveform, so that the datasets' post-processing takes part.
  const std::vector<double> res = {80.0, 30.0, 150.0};
  const std::vector<double> thk = {70.0, 140.0};
  LayeredJob one(res, thk, 1, kGatedCases[1]);
  one.settings.N_Threads = 1;
  const ForwardPassResult single = one.Run(true);
  ASSERT_EQ(single.datasets.size(), 2u);
  ASSERT_EQ(single.datasets[0].jacobian.cols(), 5);
  struct Case {
    int positions;
    int threads;
  };
  for (const Case c : {Case{1, 2}, Case{1, 6}, Case{1, 15}, Case{1, 0}, Case{3, 8}, Case{20, 1}, Case{20, 8}}) {
    LayeredJob many(res, thk, c.positions, kGatedCases[1]);
    many.settings.N_Threads = c.threads;
    const ForwardPassResult r = many.Run(true);
    ASSERT_EQ(r.datasets.size(), 2u * c.positions);
    for (size_t k = 0; k < r.datasets.size(); ++k) {
      const DatasetPrediction& ref = single.datasets[k % 2];
      EXPECT_EQ(r.datasets[k].predicted, ref.predicted) << c.positions << " positions, " << c.threads << " threads";
      EXPECT_TRUE(r.datasets[k].jacobian == ref.jacobian) << c.positions << " positions, " << c.threads << " threads";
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

TEST(ForwardPass, OnePositionPassLeavesTheThreadPoolWhole) {
  // The solves' loops over times and the loop over the two datasets of the shared solve open teams of one size: a
  // smaller team for the two datasets would end the surplus threads of OpenMP's pool, and every solve would start
  // them again. After the pass the process still holds the calling thread and the five others of its team.
  LayeredJob job({80.0, 30.0, 150.0}, {70.0, 140.0}, 1, kGatedCases[1]);
  job.settings.N_Threads = 6;
  job.Run(true);
  const auto threads =
      std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator());
  EXPECT_GE(threads, 6);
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
