/*
 * Predicts the data of the model positions and, on request, turns each derivative block into the
 * inversion's parameters. RunForwardPass either spreads positions over threads with one solver
 * thread each, or walks them in turn and gives the threads to the solves. ForwardPassParallelBody
 * fills one table row per position, from one raw solve when its datasets are compatible and from
 * one solve per dataset otherwise. Workers read the shared inputs and write just their own row.
 * The calling thread then converts Jacobians and copies results out, so a failed solve leaves no
 * partial results in the models or dataset records.
 */
#include "engine/forward/pass/forward_pass.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <thread>

#include "engine/forward/laplace/solve_raw_forward.h"
#include "engine/forward/pass/shared_raw_solve.h"
#include "engine/forward/solver_threads.h"
#include "engine/input/parameter_types.h"

namespace inversion {

namespace {

// Process-wide, so the thread count is logged for the first pass with two or more positions and a
// logger, not for each pass.
std::atomic<bool> thread_line_logged{false};

// The 1.0 in the maximum turns the relative bound into an absolute 1e-8 for magnitudes below 1.
// Around 200 it lets values differ by up to 2e-6.
bool NearlyEqual(double x, double y) {
  const double diff = std::fabs(x - y);
  if (diff <= 1e-12) return true;
  return diff <= 1e-8 * std::max({std::fabs(x), std::fabs(y), 1.0});
}

// The dataset with the largest PeriodTime, the first one on ties.
size_t RepresentativeDataset(const std::vector<DatasetRecord>& datasets) {
  // An empty list would also give 0, so the caller has to return on one before it indexes with the
  // result.
  size_t best = 0;
  for (size_t j = 1; j < datasets.size(); ++j) {
    if (datasets[j].Waveform.PeriodTime > datasets[best].Waveform.PeriodTime) best = j;
  }
  return best;
}

// The first difference that forbids one shared solve, or null when the datasets may share it.
const char* SharingMismatch(const DatasetRecord& a, const DatasetRecord& b) {
  if (!NearlyEqual(a.RxTxGeo.TxLoop_Area, b.RxTxGeo.TxLoop_Area)) {
    return "Dataset geometry mismatch: transmitter loop area differs. Falling back to per-dataset solves.";
  }
  if (!VectorsNearlyEqual(a.RxTxGeo.RxCoil_XYZPos, b.RxTxGeo.RxCoil_XYZPos) ||
      !VectorsNearlyEqual(a.RxTxGeo.TxLoop_XYZPos, b.RxTxGeo.TxLoop_XYZPos) ||
      !VectorsNearlyEqual(a.RxTxGeo.TxLoop_CornersX, b.RxTxGeo.TxLoop_CornersX) ||
      !VectorsNearlyEqual(a.RxTxGeo.TxLoop_CornersY, b.RxTxGeo.TxLoop_CornersY)) {
    return "Dataset geometry mismatch detected for receiver/transmitter coordinates. Falling back to per-dataset "
           "solves.";
  }
  if (a.ResponseType != b.ResponseType) {
    return "Dataset response types differ within the same model position. Falling back to per-dataset solves.";
  }
  const bool fa = LowPassFilterInEffect(a);
  if (fa != LowPassFilterInEffect(b)) {
    return "Dataset filter enablement differs within the same model position. Falling back to per-dataset solves.";
  }
  // The enablement test above has returned if the two differ, so fa alone tells that both filters
  // are in effect before LP_Filter is read on either side.
  if (fa &&
      (a.LP_Filter->N_Filt != b.LP_Filter->N_Filt || !VectorsNearlyEqual(a.LP_Filter->CutOff, b.LP_Filter->CutOff))) {
    return "Dataset low-pass filter parameters differ within the same model position. Falling back to per-dataset "
           "solves.";
  }
  return nullptr;
}

// Holds references and pointers to the caller's objects, which must outlive the loop; a single
// instance is read by all workers of a pass.
struct PassContext {
  const InputModel& input;
  const std::vector<InversionModel>& models;
  const std::vector<ParameterLayoutEntry>& layout;
  const EngineSettings& settings;
  bool with_derivatives;
  int solver_threads;  // threads of each solve's own loops, and of the datasets' post-processing
  SimpleLogger* logger;
  ForwardTiming* timing;  // null unless Use_Laplace_Forward
};

// Solves position i and post-processes each of its datasets into `out`; throws for a prediction that is not
// finite.
void ForwardPassParallelBody(const PassContext& ctx, size_t i, std::vector<DatasetForwardResult>& out) {
  const ModelPositionRecord& position = ctx.input.Model_position[i];
  const std::vector<DatasetRecord>& datasets = position.DataSet;
  // Without datasets the table row stays empty, and the representative index below would point at
  // nothing.
  if (datasets.empty()) return;
  const InversionModel& model = ctx.models[i];
  const EarthModel earth = BuildEarthModel(model, position);
  // Named by line and station: in SCI order the index is not the job file's.
  for (size_t j = 0; j < datasets.size(); ++j) {
    // Every dataset is checked before the first solve, so a bad geometry in the last one is
    // reported without spending any solver time.
    if (ReceiverHeight(datasets[j].RxTxGeo, model.tx_height) < 0.0) {
      throw std::runtime_error(string_format("Model position at line {}, station {}, dataset {}: {}.", position.LineNum,
                                             position.StaNum, j,
                                             NegativeReceiverHeightText(datasets[j].RxTxGeo, model.tx_height)));
    }
  }
  // This dataset's record is the one handed to a shared solve. SharingMismatch does not compare
  // PeriodTime, so the others may have a shorter period.
  const size_t rep = RepresentativeDataset(datasets);

  bool shared = true;
  if (!ctx.input.IP_model) {
    // The loop stops at the first mismatch, so a position logs at most one warning even if several
    // datasets differ. With IP_model the comparison is skipped and a shared solve is tried.
    for (size_t j = 0; j < datasets.size() && shared; ++j) {
      if (j == rep) continue;
      if (const char* mismatch = SharingMismatch(datasets[rep], datasets[j])) {
        if (ctx.logger != nullptr) ctx.logger->Log(LogLevel::warn, "WARN ", mismatch);
        shared = false;
      }
    }
  }
  std::atomic<double>* raw_timing = ctx.timing != nullptr ? &ctx.timing->raw_forward : nullptr;
  auto solve = [&](const DatasetRecord& d) {
    return SolveSharedRawForward(earth, d, ctx.settings, model, ctx.input.Smooth_model, ctx.layout,
                                 ctx.with_derivatives, ctx.solver_threads, ctx.logger, raw_timing);
  };
  // Checked here, so that a failed pass has gathered nothing into the models or the dataset records.
  auto post_process = [&](const RawForwardResult& raw, size_t j) {
    // out was sized before the pass started, so concurrent calls for different j write separate
    // elements and need no lock.
    out[j] =
        PostProcessDataset(raw, datasets[j], ctx.settings, ctx.layout, ctx.with_derivatives, ctx.logger, ctx.timing);
    for (size_t k = 0; k < out[j].predicted.size(); ++k) {
      if (!std::isfinite(out[j].predicted[k])) {
        throw std::runtime_error(
            string_format("Forward response is not finite at gate {} of dataset {} of model position {}.", k, j, i));
      }
    }
  };
  RawForwardResult shared_raw;
  if (shared) {
    shared_raw = solve(datasets[rep]);
    // A shared solve without samples is not treated as an error here; each dataset then gets its
    // own solve.
    if (shared_raw.sampleCount <= 0) shared = false;
  }
  if (!shared) {
    // These run one after another because each solve already has ctx.solver_threads for its own
    // loops.
    for (size_t j = 0; j < datasets.size(); ++j) post_process(solve(datasets[j]), j);
    return;
  }
  // The datasets of one shared solve are independent of one another.
  const int count = static_cast<int>(datasets.size());
  // An exception must not leave an OpenMP region, so each dataset parks its own. The scan
  // afterwards goes by index, so with several failures the lowest dataset's error is thrown,
  // whatever the thread timing.
  std::vector<std::exception_ptr> errors(datasets.size());
#pragma omp parallel for num_threads(TeamThreads(ctx.solver_threads, count)) schedule(dynamic, 1)
  for (int j = 0; j < count; ++j) {
    try {
      post_process(shared_raw, static_cast<size_t>(j));
    } catch (...) {
      errors[static_cast<size_t>(j)] = std::current_exception();
    }
  }
  for (const std::exception_ptr& e : errors) {
    if (e) std::rethrow_exception(e);
  }
}

// Replaces zero, negative and non-finite parameters by 1e-12, so the scale factors built from the
// value stay finite: 1 / (1e-12)^2 is 1e24.
double GuardedValue(double v) { return std::isfinite(v) && v > 0.0 ? v : 1e-12; }

// The fallback replaces an empty vector as a whole, not single missing entries: values {5} with
// fallback {1, 2} gives 0 for k = 1, not 2.
double ValueAt(const std::vector<double>& values, const std::vector<double>& fallback, size_t k) {
  const std::vector<double>& source = values.empty() ? fallback : values;
  return k < source.size() ? source[k] : 0.0;
}

}  // namespace

bool VectorsNearlyEqual(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!NearlyEqual(a[i], b[i])) return false;
  }
  return true;
}

// Not capped by the number of positions, because RunForwardPass compares the result with that
// number to choose where the threads go. Eight hardware threads give 6.
int SolverThreadCount(int n_threads_setting, unsigned hardware_threads) {
  if (n_threads_setting >= 1) return n_threads_setting;
  return hardware_threads >= 3 ? static_cast<int>(hardware_threads) - 2 : 1;
}

int ForwardPassThreadCount(int n_threads_setting, unsigned hardware_threads, int positions) {
  if (n_threads_setting >= 1) return std::min(n_threads_setting, positions);
  // Must come before the next test, which would otherwise take an unknown count of 0 for a
  // one-thread machine.
  if (hardware_threads == 0) return positions;
  if (hardware_threads <= 2) return 1;
  // With 16 hardware threads, 10 positions give min(14, 10) = 10 threads, and 3 hardware threads
  // give 1.
  const int n = std::min(static_cast<int>(hardware_threads) - 2, positions);
  return n < 2 ? 1 : n;
}

// Each vector falls back to the start model on its own, so a model may carry resistivities and
// still take its thicknesses from the start. The number of resistivities sets the layer count and
// the length of the other arrays.
EarthModel BuildEarthModel(const InversionModel& m, const ModelPositionRecord& p) {
  const std::vector<double>& res = m.res.empty() ? p.Model_start.Res : m.res;
  const std::vector<double>& thk = m.thk.empty() ? p.Model_start.Thk : m.thk;
  EarthModel e;
  e.layerCount = static_cast<int>(res.size());
  e.resistivity = res;
  const size_t n = res.size();
  e.topDepth.assign(n, 0.0);
  // Tops are running sums of the thicknesses above: three layers with thk {10, 20} start at 0, 10
  // and 30. A missing thickness counts as 0, so that layer starts at the same depth as the one
  // above it.
  for (size_t k = 1; k < n; ++k) e.topDepth[k] = e.topDepth[k - 1] + (k - 1 < thk.size() ? thk[k - 1] : 0.0);
  // Cuts or zero-pads an IP vector to the layer count, so later code can index it by layer.
  auto fill = [n](const std::vector<double>& own, const std::vector<double>& start) {
    const std::vector<double>& source = own.empty() ? start : own;
    std::vector<double> v(n, 0.0);
    std::copy_n(source.begin(), std::min(n, source.size()), v.begin());
    return v;
  };
  e.ipCharge = fill(m.ip_cha, p.Model_start.IP_Cha);
  e.ipTau = fill(m.ip_tau, p.Model_start.IP_Tau);
  e.ipPower = fill(m.ip_pow, p.Model_start.IP_Pow);
  return e;
}

// Applies the chain rule in place, column by column. Call it once per Jacobian, while p still
// holds the linear predictions; a second call would scale the columns again.
void ConvertJacobian(Eigen::MatrixXd& jacobian, const std::vector<double>& p, const InversionModel& model,
                     const ModelPositionRecord& position, const std::vector<ParameterLayoutEntry>& layout,
                     bool log_data) {
  const Eigen::Index rows = jacobian.rows();
  const Eigen::Index cols = jacobian.cols();
  // The log weights need a prediction for each row, so with too few the matrix is left as it came.
  if (rows == 0 || cols == 0 || static_cast<Eigen::Index>(p.size()) < rows) return;
  Eigen::VectorXd w;
  // Since d ln y = dy / y, each row is divided by its prediction. The sign is kept, so -2e-9 gives
  // a weight of -5e8; magnitudes under 1e-30 are held at that floor to avoid dividing by zero.
  if (log_data) {
    w.resize(rows);
    for (Eigen::Index k = 0; k < rows; ++k) {
      const double x = p[static_cast<size_t>(k)];
      double g;
      if (std::isfinite(x) && std::fabs(x) >= 1e-30) {
        g = x;
      } else {
        g = (x >= 0.0) ? 1e-30 : -1e-30;  // a NaN compares false and takes the negative floor
      }
      w[k] = 1.0 / g;
    }
  }
  for (const ParameterLayoutEntry& e : layout) {
    if (cols <= e.offset) continue;
    // A block cut off by the matrix edge is converted as far as it goes: 5 columns with offset 3
    // and count 4 leave 2.
    const Eigen::Index n = std::min<Eigen::Index>(cols - e.offset, e.count);
    for (Eigen::Index k = 0; k < n; ++k) {
      const size_t kk = static_cast<size_t>(k);
      double v = 0.0;
      switch (e.type) {
        case Res:
          // Uses the same fallback as BuildEarthModel, so the factor is taken at the resistivity
          // that was solved for; thickness below does likewise.
          v = ValueAt(model.res, position.Model_start.Res, kk);
          break;
        case Thk:
          v = ValueAt(model.thk, position.Model_start.Thk, kk);
          break;
        case IP_Cha:
          v = kk < model.ip_cha.size() ? model.ip_cha[kk] : 0.0;
          break;
        case IP_Tau:
          v = kk < model.ip_tau.size() ? model.ip_tau[kk] : 0.0;
          break;
        case IP_Pow:
          v = kk < model.ip_pow.size() ? model.ip_pow[kk] : 0.0;
          break;
        case TxHeight:
          v = model.tx_height.value_or(0.0);
          break;
        case RxTxDist:
          v = model.rxtx_dist.value_or(0.0);
          break;
        default:
          // Acts on the column loop, not the switch, so a column of another type keeps its values
          // and skips all three scalings below.
          continue;
      }
      auto column = jacobian.col(e.offset + k);
      const double guarded = GuardedValue(v);
      // The incoming column is a derivative by conductivity 1 / r, and d(1/r)/dr = -1 / r^2. For r
      // = 100 the factor is -1e-4, and the log scaling below brings it to -0.01.
      if (e.type == Res) column *= -1.0 / (guarded * guarded);
      if (log_data) column.array() *= w.array();
      // dm = m d ln m, so a derivative by ln m is the one by m times m.
      if (e.log_scaled) column *= guarded;
    }
  }
}

ForwardPassResult RunForwardPass(InputModel& input, std::vector<InversionModel>& models,
                                 const std::vector<ParameterLayoutEntry>& layout, const EngineSettings& settings,
                                 const ObservedData& observed, const ForwardPassOptions& options,
                                 SimpleLogger* logger) {
  const bool with_derivatives = options.with_derivatives;
  ForwardPassResult result;
  SetUseLaplaceForward(settings.Use_Laplace_Forward ? 1 : 0);
  const std::vector<ModelPositionRecord>& positions = input.Model_position;
  const size_t P = positions.size();
  // Checked before anything is cleared, because the models are indexed by position without further
  // bounds checks.
  if (models.size() < P) throw std::invalid_argument("Forward pass needs one inversion model per model position.");
  std::vector<size_t> offsets(P + 1, 0);
  // Running dataset counts: positions with 2, 3 and 1 datasets give 0, 2, 5, 6. Dataset j of
  // position i has global index offsets[i] + j, and the last entry is the total.
  for (size_t i = 0; i < P; ++i) offsets[i + 1] = offsets[i] + positions[i].DataSet.size();
  result.datasets.resize(offsets[P]);
  result.predicted = Eigen::VectorXd::Zero(observed.data.size());
  // The gathering loop appends to predicted, so old values must go first. Clearing before the
  // solves also means that a failed pass leaves empty predictions, not stale ones.
  if (options.record_model_predictions) {
    for (size_t i = 0; i < P; ++i) {
      models[i].predicted.clear();
      models[i].residual_sum_sq = 0.0;
    }
  }
  ForwardTiming timing;
  ForwardTiming* timing_ptr = settings.Use_Laplace_Forward ? &timing : nullptr;

  if (P > 0) {
    std::vector<std::vector<DatasetForwardResult>> table(P);
    // Rows get their final size here, so workers never resize shared storage.
    for (size_t i = 0; i < P; ++i) table[i].resize(positions[i].DataSet.size());
    const unsigned hardware = std::thread::hardware_concurrency();
    const int count = static_cast<int>(P);
    const int solver_threads = SolverThreadCount(settings.N_Threads, hardware);
    // Fewer positions than threads: the positions one after another, each on all the threads.
    const bool within_positions = count < solver_threads;
    // With 14 solver threads, 4 positions run in turn on 14 threads each, while 20 positions run
    // 14 at a time with one solver thread each.
    const int n = within_positions ? solver_threads : ForwardPassThreadCount(settings.N_Threads, hardware, count);
    if (P >= 2 && logger != nullptr && !thread_line_logged.load()) {
      logger->Log(LogLevel::info, nullptr, "Forward pass OpenMP threads: {} ({} {} hardware {})", n,
                  settings.N_Threads >= 1 ? "requested" : "auto", n, hardware);
      thread_line_logged = true;
    }
    // A single position with one solver thread also comes here, which avoids opening a parallel
    // region for one element.
    if (P == 1 || within_positions) {
      const PassContext ctx{input, models, layout, settings, with_derivatives, n, logger, timing_ptr};
      for (size_t i = 0; i < P; ++i) ForwardPassParallelBody(ctx, i, table[i]);
    } else {
      // One solver thread per position keeps the total at n, instead of each worker starting a
      // team of its own.
      const PassContext ctx{input, models, layout, settings, with_derivatives, 1, logger, timing_ptr};
      // Errors are kept per position; the one of the lowest position is rethrown after the loop.
      std::vector<std::exception_ptr> errors(P);
      // Just a hint to stop early, so relaxed reads suffice; errors is read after the loop's
      // closing barrier. A position skipped because a later one failed first records no error, so
      // the error thrown is that of the lowest position that ran and failed.
      std::atomic<bool> failed{false};
      // The count goes to this loop only, never to the process's OpenMP default.
#pragma omp parallel for num_threads(n) schedule(static)
      for (int i = 0; i < count; ++i) {
        // An OpenMP loop cannot be left with break, so the remaining iterations run empty.
        if (failed.load(std::memory_order_relaxed)) continue;
        try {
          ForwardPassParallelBody(ctx, static_cast<size_t>(i), table[static_cast<size_t>(i)]);
        } catch (...) {
          errors[static_cast<size_t>(i)] = std::current_exception();
          failed = true;
        }
      }
      for (const std::exception_ptr& e : errors) {
        if (e) std::rethrow_exception(e);
      }
    }

    // Serial and in position order, so the order of appended predictions does not depend on thread
    // timing.
    for (size_t i = 0; i < P; ++i) {
      ModelPositionRecord& position = input.Model_position[i];
      for (size_t j = 0; j < table[i].size(); ++j) {
        const size_t g = offsets[i] + j;
        DatasetForwardResult& fr = table[i][j];
        if (with_derivatives) {
          if (!fr.has_jacobian) {
            fr.jacobian.resize(0, 0);
          } else {
            // Has to run before fr.predicted is moved away below, as the log weights come from it.
            ConvertJacobian(fr.jacobian, fr.predicted, models[i], position, layout, settings.LogData);
          }
        }
        if (options.record_model_predictions) {
          models[i].predicted.insert(models[i].predicted.end(), fr.predicted.begin(), fr.predicted.end());
        }
        if (options.store_dataset_predictions) {
          // Copied, because the predictions are still needed below; the times have no further use
          // here and are moved.
          position.DataSet[j].dBdt_Fwr = fr.predicted;
          position.DataSet[j].Times = std::move(fr.times);
        }
        // A start of -1 marks a dataset without a place in the observed vector; its predictions
        // still reach result.datasets.
        if (g < observed.start.size() && observed.start[g] != -1) {
          const std::int64_t s = observed.start[g];
          // Copies no more than were predicted or observed: 20 predictions against a count of 18
          // fill 18 entries. A missing count gives 0, and the loop also stops at the end of the
          // vector.
          const std::int64_t m = std::min<std::int64_t>(static_cast<std::int64_t>(fr.predicted.size()),
                                                        g < observed.count.size() ? observed.count[g] : 0);
          for (std::int64_t k = 0; k < m && s + k < result.predicted.size(); ++k) {
            result.predicted[s + k] = fr.predicted[static_cast<size_t>(k)];
          }
        }
        result.datasets[g].predicted = std::move(fr.predicted);
        result.datasets[g].jacobian = std::move(fr.jacobian);
      }
    }
  }
  if (settings.Use_Laplace_Forward && logger != nullptr) {
    logger->Log(LogLevel::info, nullptr,
                "Laplace timing (s): raw_forward={:.3f}, repetition={:.3f}, convolution={:.3f}, matrix_ops={:.3f}",
                timing.raw_forward.load(), timing.repetition.load(), timing.convolution.load(),
                timing.matrix_ops.load());
  }
  return result;
}

}  // namespace inversion
