#include "engine/inversion/inversion_loop.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "engine/forward/pass/forward_counters.h"
#include "engine/forward/pass/forward_pass.h"
#include "engine/forward/pass/log_data.h"
#include "engine/input/parameter_types.h"
#include "engine/input/settings_reader.h"
#include "engine/inversion/appraisal/model_appraisal.h"
#include "engine/inversion/inversion_models.h"
#include "engine/inversion/iteration_log.h"
#include "engine/inversion/loop_state.h"
#include "engine/inversion/observed_data.h"
#include "engine/inversion/parameter_layout.h"
#include "engine/inversion/solver/sparse_lu_solver.h"
#include "engine/inversion/step_tables.h"

namespace inversion {

namespace {

template <class... Args>
void Info(const InversionJob& job, std::string_view format, const Args&... args) {
  if (job.logger != nullptr) job.logger->Log(LogLevel::info, nullptr, format, args...);
}

template <class... Args>
void Debug(const InversionJob& job, std::string_view format, const Args&... args) {
  if (job.logger != nullptr) job.logger->Log(LogLevel::debug, "DEBUG", format, args...);
}

// The IP rules on the job's own settings copy; the loop has no settings document to echo them into.
void ApplyJobIpModelRules(InversionJob& job) {
  nlohmann::json unused = nlohmann::json::object();
  ApplyIpModelRules(job.config.settings, job.input.IP_model, unused, job.logger);
}

// RMS of the initial predictions against the observed data, in units of the data errors.
double InitialDataFit(const ForwardPassResult& forward, const ObservedData& observed, bool log_data) {
  const Eigen::Index m = observed.data.size();
  if (m == 0) return 0.0;
  const std::vector<double> p(forward.predicted.data(), forward.predicted.data() + forward.predicted.size());
  const std::vector<double> g = ApplyLogDataFlooringNegatives(p, log_data);
  double sum = 0.0;
  for (Eigen::Index i = 0; i < m; ++i) {
    const double e2 = observed.error[i] * observed.error[i];
    if (e2 > 0.0) {
      const double r = observed.data[i] - g[static_cast<size_t>(i)];
      sum += r * r / e2;
    }
  }
  return std::sqrt(sum / static_cast<double>(m));
}

// The start models may respond negatively at a gate where the data are positive; such a value has no logarithm
// and counts like 0 until a step makes it positive (a candidate with a negative value is never accepted).
void WarnOfNegativeStartResponse(const InversionJob& job, const ForwardPassResult& initial,
                                 const ObservedData& observed) {
  if (job.logger == nullptr || !job.config.settings.LogData) return;
  std::uint64_t negative = 0;
  std::uint64_t compared = 0;
  const size_t datasets = std::min(observed.start.size(), initial.datasets.size());
  for (size_t k = 0; k < datasets; ++k) {
    if (observed.start[k] == -1) continue;
    const std::vector<double>& p = initial.datasets[k].predicted;
    const size_t m = std::min(p.size(), static_cast<size_t>(std::max<std::int64_t>(observed.count[k], 0)));
    negative += static_cast<std::uint64_t>(std::count_if(p.begin(), p.begin() + m, [](double x) { return x < 0.0; }));
    compared += m;
  }
  if (negative == 0) return;
  job.logger->Log(LogLevel::warn, "WARN ",
                  "Start model response is negative at {} of {} compared samples: LogData takes them as 0 and they "
                  "carry no sensitivity until a step makes them positive.",
                  negative, compared);
}

std::string JoinTypeNames(const std::vector<std::int32_t>& types) {
  std::string text;
  for (size_t i = 0; i < types.size(); ++i) {
    if (i > 0) text += ", ";
    text += ParameterTypeName(types[i]);
  }
  return text;
}

// Set-up and the evaluation of the start models (record 0).
void SetUpAndEvaluateStart(InversionJob& job, LoopState& st) {
  JobConfiguration& config = job.config;
  const EngineSettings& s = config.settings;
  Info(job, "Starting inversion loop with max {} iterations.", s.IteMax);
  Info(job, "Sparse solver backend      : {}", SparseSolverBackendName(s.SparseSolver));
  job.results.models.clear();
  job.results.final_record.reset();
  job.state.iteration_log.started = false;
  ApplyJobIpModelRules(job);
  config.active_types = ActiveParameterTypes(job.input);
  config.step_tables_ready = false;
  Debug(job, "Active parameter types: {}", JoinTypeNames(config.active_types));

  st.layout = BuildParameterLayout(s, job.input.N_Layer, config.active_types);
  st.working = BuildInversionModels(job.input, st.layout, job.logger);
  // An inversion starts within the bounds its steps keep: a start value beyond them is brought to the bound, as a
  // step beyond them would be (a forward run evaluates the start models as given).
  if (s.IteMax > 0) {
    for (InversionModel& m : st.working) BringWithinBounds(m, st.layout, s);
  }
  InitStepControlTables(config, job.state.step_control);
  st.P = ParameterCount(st.layout);
  const std::int32_t n_positions = static_cast<std::int32_t>(job.input.Model_position.size());
  st.observed = BuildObservedDataVector(job.input, s.LogData);
  st.log_mask = BuildLogParameterMask(st.layout, n_positions);
  // The start models as built are the prior's reference.
  st.prior_reference = PackParameterVector(st.working, job.input, st.layout, true);
  st.linear_start = PackParameterVector(st.working, job.input, st.layout, false);
  SetUpConstraints(job, st);

  // The sparse factorizations run their BLAS on one thread whatever N_Threads says: a threaded BLAS sums in an
  // order that depends on its thread count, and its threads spin when they find no free core.
  st.solver_threads = 1;
  Info(job, "Solver BLAS thread count   : {} ({} {} hardware {})", st.solver_threads, "fixed", st.solver_threads,
       std::thread::hardware_concurrency());

  st.history.clear();
  if (s.IteMax >= 0) st.history.reserve(static_cast<size_t>(s.IteMax) + 1);
  const double t0 = SteadySeconds();
  ResetForwardCounters();
  const ForwardPassResult initial = RunForwardPass(
      job.input, st.working, st.layout, s, st.observed,
      {.with_derivatives = false, .record_model_predictions = true, .store_dataset_predictions = true}, job.logger);
  LogForwardEvaluations(job.logger, 0);
  WarnOfNegativeStartResponse(job, initial, st.observed);
  const NormSum data = DataMisfitSum(initial.datasets, st.observed, s.LogData, true);
  const NormSum prior = PriorNormPart(st, st.working, job.input);
  NormSum vertical;
  NormSum lateral;
  InitialConstraintNorms(job, st, vertical, lateral);
  if (job.logger != nullptr) {
    Debug(job, "Initial data fit (RMS): {:.6e}, samples: {}", InitialDataFit(initial, st.observed, s.LogData),
          st.observed.data.size());
  }
  const IterationRecord record0 =
      MakeIterationRecord(0, data, prior, vertical, lateral, std::nullopt, SteadySeconds() - t0);
  st.history.push_back(record0);
  WriteIterationLog(config.iteration_log_path, job.state.iteration_log, job.logger, record0);
  PrintIterationTable(job.logger, st.history);
  st.current = record0;
}

}  // namespace

void RunInversionLoop(InversionJob& job) {
  LoopState st;
  SetUpAndEvaluateStart(job, st);
  if (job.config.settings.IteMax <= 0) {
    Info(job, "\nMaximum iteration count is 0 -> running forward modelling only.");
  } else {
    RunIterations(job, st);
  }
  RunModelAppraisal(job, std::move(st.working), st.current, std::move(st.doi_cache), st.layout, st.observed);
}

}  // namespace inversion
