// Messages and fallbacks of the forward pass and the post-processing chain, read back from the log file.
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "engine/forward/pass/dataset_postprocess.h"
#include "engine/forward/pass/forward_pass.h"
#include "engine/forward/pass/log_data.h"
#include "engine/forward/pass/shared_raw_solve.h"
#include "engine/forward/pass/tests/forward_fixture.h"

namespace inversion {
namespace {

using testing::CentralLoopDataset;
using testing::LayeredLayout;
using testing::Logspace;
using testing::ModelsOf;
using testing::Position;

// A logger whose lines can be read back.
class CapturedLog {
 public:
  // The process id keeps test programs that run side by side apart, but two instances alive in one
  // process would use the same file. That is why each one is scoped to its test, loop pass or
  // block. The logger is constructed before this body runs, so it can be given the file here.
  CapturedLog() : path_(std::filesystem::temp_directory_path() / ("pass_log_" + std::to_string(::getpid()) + ".log")) {
    logger.OpenLogFile(path_.string());
  }
  // Removing the file lets the next instance in this process, which gets the same path, start
  // without the old lines. Members are destroyed after this body, so the logger still exists while
  // its file is removed.
  ~CapturedLog() { std::filesystem::remove(path_); }
  // Rereads the file from its beginning on every call, so a test can check the log, run more code
  // and check again. The later text includes the earlier lines.
  std::string Text() const {
    std::ifstream in(path_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Counts plain substring matches over the whole log and moves on by one character after a hit,
  // so overlapping matches count too: "aa" occurs twice in "aaa".
  size_t Count(const std::string& needle) const {
    const std::string text = Text();
    size_t n = 0;
    for (size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) ++n;
    return n;
  }
  SimpleLogger logger{"test", LogLevel::debug};

 private:
  std::filesystem::path path_;
};

// Both records sit under one model position, which is the setting in which the forward pass has to
// decide between one shared solve and one solve per dataset.
InputModel TwoDatasetJob(const DatasetRecord& a, const DatasetRecord& b) {
  InputModel input;
  input.N_Layer = 1;
  input.Model_position.push_back(Position({100.0}, {}, {a, b}));
  return input;
}

TEST(ForwardPassSharing, DatasetsShareOneSolveOnlyWhenTheyAgree) {
  const DatasetRecord base = CentralLoopDataset(Logspace(1e-5, 1e-3, 5), 10.0, 1);
  struct Case {
    const char* name;
    void (*change)(DatasetRecord&);
    const char* warning;  // null: one shared solve, no warning
  };
  // Each case changes a single property, so the warning it triggers can only come from that
  // comparison. The two area cases lie on either side of the tolerance: 5e-7 above 100 still
  // shares the solve, 0.01 above does not.
  const Case cases[] = {
      {"area within 1e-6", [](DatasetRecord& d) { d.RxTxGeo.TxLoop_Area = 100.0000005; }, nullptr},
      {"area differs", [](DatasetRecord& d) { d.RxTxGeo.TxLoop_Area = 100.01; },
       "Dataset geometry mismatch: transmitter loop area differs. Falling back to per-dataset solves."},
      {"receiver list shorter",
       [](DatasetRecord& d) {
         // Two values instead of x, y and z: a difference in length alone has to count as a
         // mismatch, and the dataset must still be solvable on its own afterwards.
         d.RxTxGeo.RxCoil_XYZPos = {0.0, 0.0};
       },
       "Dataset geometry mismatch detected for receiver/transmitter coordinates. Falling back to per-dataset solves."},
      {"response type", [](DatasetRecord& d) { d.ResponseType = 2; },
       "Dataset response types differ within the same model position. Falling back to per-dataset solves."},
      {"filter enablement",
       [](DatasetRecord& d) {
         d.LP_Filter = LowPassFilterInput{1, {3e5}};
       },
       "Dataset filter enablement differs within the same model position. Falling back to per-dataset solves."},
  };
  for (const Case& c : cases) {
    // A fresh copy for every case keeps the change of one case from leaking into the next.
    DatasetRecord other = base;
    c.change(other);
    InputModel input = TwoDatasetJob(base, other);
    std::vector<InversionModel> models = ModelsOf(input);
    CapturedLog log;
    // The counter is global and keeps growing over all runs in the process, so only the difference
    // across this call says how many solves it made. The run asks for no derivatives, which is why
    // this counter is the one to read.
    const std::uint64_t before = GlobalForwardCounters().without_derivatives.load();
    RunForwardPass(input, models, LayeredLayout(1, false), EngineSettings{}, ObservedData{},
                   {.with_derivatives = false, .record_model_predictions = false, .store_dataset_predictions = false},
                   &log.logger);
    const std::uint64_t solves = GlobalForwardCounters().without_derivatives.load() - before;
    if (c.warning == nullptr) {
      EXPECT_EQ(solves, 1u) << c.name;
      // These words occur in all the warnings of the table, so a count of zero rules out each of
      // them.
      EXPECT_EQ(log.Count("Falling back"), 0u) << c.name;
    } else {
      EXPECT_EQ(solves, 2u) << c.name;  // one solve per dataset
      EXPECT_EQ(log.Count(c.warning), 1u) << c.name;
    }
  }
}

TEST(ForwardPassThreads, ThreadCountRule) {
  // With a setting of zero or less the count is the hardware threads minus two, at least one, and
  // never more than the positions: 8 threads give 6 for 20 positions but 3 for 3. A positive
  // setting is capped by the positions too, so 16 becomes 4. With an unknown hardware count (0),
  // five positions still get five threads.
  struct Case {
    int setting;
    unsigned hw;
    int positions;
    int expected;
  };
  for (const Case& c : {Case{0, 8, 20, 6}, Case{0, 8, 3, 3}, Case{16, 8, 4, 4}, Case{0, 2, 20, 1}, Case{0, 0, 5, 5},
                        Case{0, 3, 20, 1}, Case{-4, 4, 20, 2}}) {
    EXPECT_EQ(ForwardPassThreadCount(c.setting, c.hw, c.positions), c.expected)
        << c.setting << " " << c.hw << " " << c.positions;
  }
  // The count of a job with fewer positions: not capped by the positions.
  for (const Case& c : {Case{0, 15, 1, 13}, Case{0, 3, 1, 1}, Case{0, 2, 1, 1}, Case{0, 0, 1, 1}, Case{4, 15, 1, 4},
                        Case{20, 8, 1, 20}, Case{-1, 16, 1, 14}}) {
    // A positive setting is taken as it is, even above the hardware: 20 on 8 threads stays 20.
    // Otherwise two threads are left free, with a minimum of one: 15 gives 13 and 2 gives 1. An
    // unknown hardware count gives 1 here, unlike in the rule above.
    EXPECT_EQ(SolverThreadCount(c.setting, c.hw), c.expected) << c.setting << " " << c.hw;
  }
}

// By the rule in the test's name the line is used up for the whole process, so a test that runs
// earlier with several positions would take it and leave the last count at 0. The other tests in
// this suite of messages run the pass with one position.
TEST(ForwardPassThreads, ThreadLineOnlyOncePerProcessAndNotForOnePosition) {
  InputModel one;
  one.N_Layer = 1;
  one.Model_position.push_back(Position({100.0}, {}, {CentralLoopDataset(Logspace(1e-5, 1e-3, 3), 10.0, 1)}));
  InputModel three = one;
  three.Model_position.push_back(three.Model_position[0]);
  three.Model_position.push_back(three.Model_position[0]);
  std::vector<InversionModel> m1 = ModelsOf(one);
  std::vector<InversionModel> m3 = ModelsOf(three);
  CapturedLog log;
  RunForwardPass(one, m1, LayeredLayout(1, false), EngineSettings{}, ObservedData{},
                 {.with_derivatives = false, .record_model_predictions = false, .store_dataset_predictions = false},
                 &log.logger);
  // Has to be checked before the runs with three positions, because they write to the same log.
  EXPECT_EQ(log.Count("Forward pass OpenMP threads"), 0u);
  EngineSettings two_threads;
  // Two is below the three positions, so the cap by positions does not act and the line must show
  // 2 both as used and as requested.
  two_threads.N_Threads = 2;
  RunForwardPass(three, m3, LayeredLayout(1, false), two_threads, ObservedData{},
                 {.with_derivatives = false, .record_model_predictions = false, .store_dataset_predictions = false},
                 &log.logger);
  RunForwardPass(three, m3, LayeredLayout(1, false), two_threads, ObservedData{},
                 {.with_derivatives = false, .record_model_predictions = false, .store_dataset_predictions = false},
                 &log.logger);
  // The text stops before the hardware count, which depends on the machine. Two identical runs
  // must leave a single line.
  EXPECT_EQ(log.Count("Forward pass OpenMP threads: 2 (requested 2 hardware "), 1u);
}

TEST(PostProcessing, GateShapeAndGateWidthFallbacks) {
  RawForwardResult raw;
  raw.times = Logspace(1e-6, 1e-1, 60);
  // A constant response makes every normalised gate mean 1, whatever the window shape or the
  // adjusted closing time, so the value check below holds for the fallbacks as well.
  raw.response.assign(raw.times.size(), 1.0);
  raw.sampleCount = static_cast<int>(raw.times.size());
  DatasetRecord d;
  // Five opening times meet three closing times, and the shorter list sets the number of gates.
  // The last two openings are therefore dropped, including 5.0 s, which lies beyond the raw times.
  d.Time_Open = {1e-4, 2e-4, 1e-2, 1e-5, 5.0};
  d.Time_Close = {1.5e-4, 3e-4, 1e-2};  // three gates; the third has zero width
  d.GateShape = 7;
  CapturedLog log;
  const DatasetForwardResult r = PostProcessDataset(raw, d, EngineSettings{}, {}, false, &log.logger, nullptr);
  ASSERT_EQ(r.predicted.size(), 3u);
  // The shape belongs to the dataset, so its warning comes once and not once for each of the three
  // gates.
  EXPECT_EQ(log.Count("Unknown gate shape 7. Falling back to square window."), 1u);
  EXPECT_EQ(log.Count("Gate 2 has non-positive width (open=0.01, close=0.01). Adjusting close time."), 1u);
  EXPECT_DOUBLE_EQ(r.times[2], 1e-2);  // centre of the given times
  EXPECT_NEAR(r.predicted[2], 1.0, 1e-9);
  EXPECT_FALSE(r.has_jacobian);
}

TEST(PostProcessing, FailedGateIntegrationOfTheResponseIsAnError) {
  RawForwardResult raw;
  raw.times = {1e-5, 2e-5, 3e-5};
  // The NaN lies inside the only gate. It spoils the integral, and since comparisons with NaN are
  // false, no convergence test can be met.
  raw.response = {1.0, std::nan(""), 1.0};
  raw.sampleCount = 3;
  DatasetRecord d;
  d.Time_Open = {1e-5};
  d.Time_Close = {3e-5};
  CapturedLog log;
  try {
    PostProcessDataset(raw, d, EngineSettings{}, {}, false, &log.logger, nullptr);
    // Without this the test would pass silently if the call returned normally.
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Gate integration failed: Romberg integration failed to converge.");
  }
  // The same text is both thrown and logged, and it must reach the log only once on its way out.
  EXPECT_EQ(log.Count("[ERROR] Gate integration failed: Romberg integration failed to converge."), 1u);
}

TEST(PostProcessing, DerivativeMessages) {
  RawForwardResult raw;
  raw.times = Logspace(1e-6, 1e-1, 30);
  raw.response.assign(raw.times.size(), 1.0);
  raw.sampleCount = 30;
  raw.resistivityColumns = 2;
  // 30 samples times 2 columns. With one value throughout, each gate mean is 0.5 however the
  // samples and columns are ordered in the array.
  raw.derivatives.assign(60, 0.5);
  DatasetRecord d;
  d.Time_Open = {1e-4};
  d.Time_Close = {2e-4};
  {
    // Derivatives requested with an empty layout: only the empty-matrix warning, no Jacobian.
    CapturedLog log;
    const DatasetForwardResult r = PostProcessDataset(raw, d, EngineSettings{}, {}, true, &log.logger, nullptr);
    EXPECT_FALSE(r.has_jacobian);
    EXPECT_EQ(log.Count("Active derivative matrix is empty despite available raw derivatives (expected cols 0)."), 1u);
    // Counting the level tag instead of a message shows that no other warning accompanies the one
    // above.
    EXPECT_EQ(log.Count("[WARN ]"), 1u);
  }
  {
    // Three Res columns expected, two delivered, and an unknown type: those columns stay zero.
    CapturedLog log;
    // The entries claim columns 0 to 2 and column 3, four in all, while the raw result holds two.
    // The shortage is reported for the whole matrix and again for the type it affects.
    const std::vector<ParameterLayoutEntry> layout = {{0, 0, 3, true, 0}, {9, 3, 1, false, 1}};
    const DatasetForwardResult r = PostProcessDataset(raw, d, EngineSettings{}, layout, true, &log.logger, nullptr);
    ASSERT_TRUE(r.has_jacobian);
    EXPECT_NEAR(r.jacobian(0, 0), 0.5, 1e-12);
    // Exact comparison, because a column without derivatives is never integrated and keeps its
    // initial zero, unlike the integrated 0.5 above.
    EXPECT_EQ(r.jacobian(0, 2), 0.0);
    EXPECT_EQ(r.jacobian(0, 3), 0.0);
    EXPECT_EQ(log.Count("Dataset derivative column count (2) smaller than expected parameter columns (4)."), 1u);
    EXPECT_EQ(log.Count("Only 2 of 3 derivative columns available for parameter type 0."), 1u);
    EXPECT_EQ(log.Count("Derivatives for parameter type 9 are not currently supported."), 1u);
  }
  {
    // 31 times for 30 samples: the derivative columns, built per sample, no longer line up with the times the
    // gates integrate over. That is a fault of the solver, not of the data.
    RawForwardResult misaligned = raw;
    misaligned.times = Logspace(1e-6, 1e-1, 31);
    // The response grows with the times, so the gate integration of the response itself succeeds
    // and only the derivative columns, still 30 rows long, are out of step.
    misaligned.response.assign(misaligned.times.size(), 1.0);
    try {
      PostProcessDataset(misaligned, d, EngineSettings{}, {{0, 0, 2, true, 0}}, true, nullptr, nullptr);
      ADD_FAILURE() << "no fault";
    } catch (const std::logic_error& e) {
      // A logic_error is not a runtime_error, so callers that catch failed integrations as
      // runtime_error do not swallow this one.
      EXPECT_STREQ(e.what(), "The derivative columns have 30 rows for 31 time samples.");
    }
  }
}

TEST(ForwardPassErrors, ReceiverHeightCheck) {
  // The receiver height check with a TxHeight model value.
  InputModel input;
  input.N_Layer = 1;
  DatasetRecord d = CentralLoopDataset(Logspace(1e-5, 1e-3, 3), 10.0, 1);
  d.RxTxGeo.TxLoop_XYZPos = {0.0, 0.0, 0.5};
  d.RxTxGeo.RxCoil_XYZPos = {10.0, 0.0, 2.5};
  input.Model_position.push_back(Position({100.0}, {}, {d}));
  std::vector<InversionModel> models = ModelsOf(input);
  models[0].tx_height = -2.6;
  EXPECT_THROW(
      {
        try {
          // The inner catch checks the wording and rethrows, so that the outer macro can check the
          // type and also fail if nothing is thrown.
          RunForwardPass(
              input, models, LayeredLayout(1, false), EngineSettings{}, ObservedData{},
              {.with_derivatives = false, .record_model_predictions = false, .store_dataset_predictions = false},
              nullptr);
        } catch (const std::runtime_error& e) {
          // 2.5 m above a transmitter at 0.5 m, the receiver follows it to -2.6 m: 2.5 + (-2.6 - 0.5) = -0.6 m.
          EXPECT_STREQ(e.what(),
                       "Model position at line 0, station 0, dataset 0: Rx coil height became negative after "
                       "TxHeight override: the receiver height is -0.6 m, the 'RxCoil_XYZPos' z of 2.5 m moved with "
                       "the transmitter from its 'TxLoop_XYZPos' z of 0.5 m to TxHeight -2.6 m, below the ground.");
          throw;
        }
      },
      std::runtime_error);
  // The raw solve's own check, for callers without a place to name; 1.5 m keeps the receiver at 3.5 m.
  try {
    BuildSolveInputs(d, EngineSettings{}, models[0], true, LayeredLayout(1, false), false);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    // Searching backwards from position 0 can only match at the very start, so this tests for a
    // prefix: the message must begin without the line, station and dataset.
    EXPECT_EQ(std::string(e.what()).rfind("Rx coil height became negative after TxHeight override: the receiver "
                                          "height is -0.6 m,",
                                          0),
              0u)
        << e.what();
  }
  models[0].tx_height = 1.5;
  // The receiver keeps its 2 m above the transmitter: 2.5 + (1.5 - 0.5) = 3.5. These values are
  // exact in binary, so the comparison needs no tolerance.
  EXPECT_EQ(BuildSolveInputs(d, EngineSettings{}, models[0], true, LayeredLayout(1, false), false).geometry.rxHeight,
            (std::array<double, 2>{3.5, 3.5}));
}

TEST(LogData, TransformAndMisfit) {
  const std::vector<double> t = ApplyLogData({1.0, std::exp(1.0), 0.0, 1e300}, true);
  EXPECT_EQ(t[0], 0.0);
  EXPECT_DOUBLE_EQ(t[1], 1.0);
  EXPECT_EQ(t[2], kLogDataFloor);
  EXPECT_DOUBLE_EQ(t[3], std::log(1e300));
  EXPECT_EQ(ApplyLogData({-1.0, 2.0}, false), (std::vector<double>{-1.0, 2.0}));
  try {
    // Even a tiny negative value is refused, whereas zero takes the floor. The sample number in
    // the message counts from 0.
    ApplyLogData({2.0, -1e-30}, true);
    ADD_FAILURE();
  } catch (const std::domain_error& e) {
    EXPECT_STREQ(e.what(), "LogData cannot be used with a negative forward dB/dt response (sample 1).");
  }
  EXPECT_THROW(ApplyLogData({std::nan("")}, true), std::domain_error);
  EXPECT_THROW(ApplyLogData({INFINITY}, true), std::domain_error);

  ObservedData od;
  od.data = Eigen::VectorXd::Constant(6, -20.0);
  od.weight = Eigen::VectorXd::Constant(6, 2.0);
  // Datasets 0 and 2 own three entries each, from offsets 0 and 3 of the flat vectors. Dataset 1
  // has no observations, marked by start -1 and count 0.
  od.start = {0, -1, 3};
  od.count = {3, 0, 3};
  std::vector<DatasetPrediction> p(4);
  p[0].predicted = {0.0, 1.0, 1.0, 1.0, 1.0};  // 5 values against 3: the first 3 count
  p[1].predicted = {1.0};                      // no observed data
  p[2].predicted = {1.0, 1.0};                 // 2 values against 3: counts 2
  p[3].predicted = {1.0};                      // beyond the observed datasets
  const NormSum part = DataMisfitSum(p, od, true);
  EXPECT_EQ(part.count, 5u);
  const double zero_term = std::pow((kLogDataFloor + 20.0) * 2.0, 2);
  // A prediction of 1 has logarithm 0, so its term is ((0 + 20) * 2)^2 = 1600. Of the five values
  // counted, one is the floored zero and four are ones: two from the first dataset and two from
  // the third.
  EXPECT_NEAR(part.sum_of_squares, zero_term + 4 * 1600.0, 1e-9);

  // The start models' response: a negative value takes the floor like 0, and its place is marked.
  std::vector<unsigned char> floored;
  EXPECT_EQ(ApplyLogDataFlooringNegatives({1.0, -1e-30, 0.0, -INFINITY}, true, &floored),
            (std::vector<double>{0.0, kLogDataFloor, kLogDataFloor, kLogDataFloor}));
  // Only values below zero are marked; the plain 0 takes the same floor without a mark.
  EXPECT_EQ(floored, (std::vector<unsigned char>{0, 1, 0, 1}));
  EXPECT_EQ(ApplyLogDataFlooringNegatives({-1.0}, false, &floored), (std::vector<double>{-1.0}));
  // The marks are rewritten even when the transform is off, so none from the previous call remain.
  EXPECT_EQ(floored, (std::vector<unsigned char>{0}));
  EXPECT_THROW(ApplyLogDataFlooringNegatives({std::nan("")}, true), std::domain_error);
  p[0].predicted = {-1.0, 1.0, 1.0};
  EXPECT_THROW(DataMisfitSum(p, od, true), std::domain_error);
  // With flooring allowed, -1 contributes exactly what the 0 in its place did before, so the sum
  // is unchanged.
  EXPECT_NEAR(DataMisfitSum(p, od, true, true).sum_of_squares, zero_term + 4 * 1600.0, 1e-9);
}

TEST(JacobianConversion, RowWeightsAndGuardedParameters) {
  // Column 0: Res (log), column 1: Thk (log). LogData weights 1/p with p floored at +-1e-30.
  InversionModel m;
  // A resistivity of zero would make 1 / r^2 infinite; the conversion uses 1e-12 instead, which
  // the expected values below rely on.
  m.res = {0.0};
  m.thk = {5.0};
  ModelPositionRecord p;
  const std::vector<ParameterLayoutEntry> layout = {{0, 0, 1, true, 0}, {1, 1, 5, true, 1}};
  // With ones as input, every converted entry is simply the product of the factors applied to it.
  Eigen::MatrixXd j = Eigen::MatrixXd::Ones(3, 2);
  ConvertJacobian(j, {0.0, -1e-40, 2.0}, m, p, layout, true);
  // Res: -1 / r^2 with r = 1e-12, times w, times r.
  EXPECT_DOUBLE_EQ(j(2, 0), -1e24 * 0.5 * 1e-12);
  // The prediction 0 is floored to +1e-30 and gives the weight 1e30. In the next row -1e-40 is
  // floored to -1e-30, keeping its sign, and so the entry turns positive. Both have size 1e42,
  // hence the relative comparison.
  EXPECT_DOUBLE_EQ(j(0, 0), -1e24 * 1e30 * 1e-12);
  EXPECT_DOUBLE_EQ(j(1, 0), 1e24 * 1e30 * 1e-12);
  // Thk: the entry reaches past the last column and is converted up to it.
  EXPECT_DOUBLE_EQ(j(2, 1), 0.5 * 5.0);
}

}  // namespace
}  // namespace inversion
