#include "engine/inversion/damped_step.h"

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>

#include "engine/forward/pass/forward_counters.h"
#include "engine/forward/pass/log_data.h"
#include "engine/input/parameter_types.h"
#include "engine/inversion/constraints/constraint_norms.h"
#include "engine/inversion/parameter_layout.h"
#include "engine/inversion/solver/blas_threads.h"
#include "engine/inversion/solver/normal_equation_solve.h"
#include "engine/inversion/solver/sparse_lu_solver.h"

namespace inversion {

namespace {

double Entry(const Eigen::VectorXd& table, size_t g, double missing) {
  return static_cast<Eigen::Index>(g) < table.size() ? table[static_cast<Eigen::Index>(g)] : missing;
}

std::string BlockName(int type) {
  if (type == TxHeight) return "TxH";
  if (type == RxTxDist) return "Rx-Tx";
  return std::string(ParameterTypeName(type));
}

// gcg + diag(value) over the parameters of every group (value per group; groups with value <= 0 skipped).
Eigen::SparseMatrix<double> AddGroupDiagonal(const Eigen::SparseMatrix<double>& gcg,
                                             const std::vector<ParameterTypeBlock>& groups,
                                             const std::vector<double>& values) {
  const Eigen::Index n = gcg.rows();
  std::vector<Eigen::Triplet<double>> triplets;
  for (size_t g = 0; g < groups.size(); ++g) {
    if (!(values[g] > 0.0)) continue;
    for (int p : groups[g].indices) {
      if (p >= 0 && p < n) triplets.emplace_back(p, p, values[g]);
    }
  }
  Eigen::SparseMatrix<double> diagonal(n, n);
  diagonal.setFromTriplets(triplets.begin(), triplets.end());
  Eigen::SparseMatrix<double> sum = gcg + diagonal;
  sum.makeCompressed();
  return sum;
}

bool LimitFactorUsable(const std::vector<ParameterTypeBlock>& groups, size_t t, double factor) {
  const bool log_group = t >= groups.size() || groups[t].log_scaled;
  return log_group ? factor > 1.0 : factor > 0.0;
}

// MinStep: every examined group with indices is within 0.1 % of its StepMin (or has none).
bool AtMinimumStep(const StepControl& control, const StepTables& tables,
                   const std::vector<ParameterTypeBlock>& groups) {
  const size_t limit = static_cast<size_t>(std::min(control.step_max.size(), tables.step_min.size()));
  bool examined = false;
  for (size_t g = 0; g < groups.size(); ++g) {
    if (groups[g].indices.empty()) continue;
    if (g >= limit) return false;
    examined = true;
    const double lo = tables.step_min[static_cast<Eigen::Index>(g)];
    if (!(lo > 0.0)) continue;
    if (control.step_max[static_cast<Eigen::Index>(g)] > 1.001 * lo) return false;
  }
  return examined;
}

NormSum ModelSetData(const ForwardPassResult& forward, const LoopState& st, bool log_data,
                     bool floor_negatives = false) {
  return DataMisfitSum(forward.datasets, st.observed, log_data, floor_negatives);
}

// Damping schedule: the levels of the last accepted step, lowered by 3 (at least 1).
std::vector<int> StartingDampingLevels(const StepControl& control, size_t group_count) {
  std::vector<int> levels(group_count, 1);
  if (static_cast<size_t>(control.damping_levels.size()) == group_count) {
    for (size_t g = 0; g < group_count; ++g) levels[g] = control.damping_levels[static_cast<Eigen::Index>(g)];
  }
  for (int& level : levels) level = std::max(level - 3, 1);
  return levels;
}

// Damping schedule: the base damping of each group, the largest diagonal entry of its parameters (clamped to
// 0.001 .. 100000) over the group's scaling of iteration k.
std::vector<double> BaseDamping(const StepTables& tables, const std::vector<ParameterTypeBlock>& groups,
                                const Eigen::SparseMatrix<double>& gcg, int k) {
  const Eigen::Index n = gcg.rows();
  Eigen::VectorXd diagonal = Eigen::VectorXd::Zero(n);
  for (Eigen::Index c = 0; c < gcg.outerSize(); ++c) {
    for (Eigen::SparseMatrix<double>::InnerIterator it(gcg, c); it; ++it) {
      if (it.row() == c) diagonal[c] = it.value();
    }
  }
  std::vector<double> base(groups.size(), 0.0);
  for (size_t g = 0; g < groups.size(); ++g) {
    const double initial = Entry(tables.damp_maxdiag_scaling, g, 1.0);
    const double growth = Entry(tables.damp_maxdiag_scaling_up, g, 1.0);
    const double cap = Entry(tables.damp_maxdiag_scaling_max, g, 0.0);
    double scale = (k > 0 && growth > 0.0) ? initial * std::pow(growth, k - 1) : initial;
    if (cap > 0.0) scale = std::min(cap, scale);
    if (!(scale > 0.0)) scale = 1.0;
    double largest = groups[g].indices.empty() ? 1.0 : 0.0;
    for (int p : groups[g].indices) {
      if (p >= 0 && p < n && !std::isnan(diagonal[p])) largest = std::max(largest, diagonal[p]);
    }
    base[g] = std::clamp(largest, 0.001, 100000.0) / scale;
  }
  return base;
}

// Damping schedule: the damping of each group at its level, base * Damp_FactorUp^(level - 1).
std::vector<double> DampingAtLevels(const StepTables& tables, const std::vector<double>& base,
                                    const std::vector<int>& levels) {
  std::vector<double> lambdas(base.size(), 0.0);
  for (size_t g = 0; g < base.size(); ++g) {
    const double factor = Entry(tables.damp_factor_up, g, 1.0);
    lambdas[g] = (levels[g] >= 2 && factor > 0.0) ? base[g] * std::pow(factor, levels[g] - 1) : base[g];
  }
  return lambdas;
}

// The lower triangle of the pattern of every damped matrix, gcg's entries on and below the diagonal and the
// diagonal of every group's parameters, built straight from gcg with its exact room; its values are 0, as an
// analysis reads only the pattern.
Eigen::SparseMatrix<double> LowerDampedPattern(const Eigen::SparseMatrix<double>& gcg,
                                               const std::vector<ParameterTypeBlock>& groups) {
  const Eigen::Index n = gcg.rows();
  std::vector<unsigned char> damped(static_cast<size_t>(n), 0);
  for (const ParameterTypeBlock& group : groups) {
    for (int p : group.indices) {
      if (p >= 0 && p < n) damped[static_cast<size_t>(p)] = 1;
    }
  }
  // Column j's entries: those of gcg at rows >= j, with (j, j) in front of them when damped and not stored.
  auto for_each_entry = [&](Eigen::Index j, auto&& emit) {
    Eigen::SparseMatrix<double>::InnerIterator it(gcg, j);
    while (it && it.row() < j) ++it;
    if (damped[static_cast<size_t>(j)] && !(it && it.row() == j)) emit(j);
    for (; it; ++it) emit(it.row());
  };
  Eigen::Index entries = 0;
  for (Eigen::Index j = 0; j < n; ++j) for_each_entry(j, [&](Eigen::Index) { ++entries; });
  Eigen::SparseMatrix<double> lower(n, n);
  lower.reserve(entries);
  for (Eigen::Index j = 0; j < n; ++j) {
    lower.startVec(j);
    for_each_entry(j, [&](Eigen::Index row) { lower.insertBack(row, j) = 0.0; });
  }
  lower.finalize();
  return lower;
}

// The diagonal that AddGroupDiagonal(gcg, groups, values) adds to gcg, summed in the same order.
DiagonalShift GroupDiagonal(Eigen::Index n, const std::vector<ParameterTypeBlock>& groups,
                            const std::vector<double>& values) {
  DiagonalShift shift{Eigen::VectorXd::Zero(n), std::vector<unsigned char>(static_cast<size_t>(n), 0)};
  for (size_t g = 0; g < groups.size(); ++g) {
    if (!(values[g] > 0.0)) continue;
    for (int p : groups[g].indices) {
      if (p < 0 || p >= n) continue;
      unsigned char& has = shift.has_added[static_cast<size_t>(p)];
      shift.added[p] = has ? shift.added[p] + values[g] : values[g];
      has = 1;
    }
  }
  return shift;
}

// Factorize and solve: one symbolic analysis of the damped pattern serves every damping level; without it (or
// when a factorization fails) the general normal-equation solve takes over. A backend that reads the lower
// triangle only is analysed on that triangle of the damped pattern. After the analysis the backend keeps the
// normal matrix (CHOLMOD: in the storage it factorizes from) and the equations' own copy is released; each attempt
// then factorizes the kept matrix with its damping diagonal, and the general solve takes the kept matrix back.
// The equations may hold their lower triangle only for a backend that reads no more; the general solve then takes
// the mirrored whole.
class DampedSolver {
 public:
  DampedSolver(int sparse_solver, SimpleLogger* logger, const LoopState& st, NormalEquations& eq)
      : sparse_solver_(sparse_solver),
        logger_(logger),
        st_(st),
        eq_(eq),
        n_(eq.gcg_matrix.rows()),
        solver_(CreateSparseSolver(sparse_solver)) {
    if (logger != nullptr)
      logger->Log(LogLevel::info, nullptr, "Sparse solve backend used : {}", SolverBackendName(*solver_));
    if (eq.lower_only && !solver_->factorization->ReadsLowerTriangleOnly()) {
      throw std::logic_error(string_format("The normal matrix holds its lower triangle only, but {} reads both.",
                                           SolverBackendName(*solver_)));
    }
    if (solver_->factorization->ReadsLowerTriangleOnly()) {
      SparseSolverAnalyze(*solver_, LowerDampedPattern(eq.gcg_matrix, st.type_blocks));
    } else {
      SparseSolverAnalyze(
          *solver_, AddGroupDiagonal(eq.gcg_matrix, st.type_blocks, std::vector<double>(st.type_blocks.size(), 1.0)));
    }
    analysed_ = SparseSolverSucceeded(*solver_);
    if (analysed_) {
      SparseSolverKeep(*solver_, eq.gcg_matrix);
      analysed_ = SparseSolverSucceeded(*solver_);
    }
    // Swapped out, as an assignment would keep the storage's capacity.
    if (analysed_) Eigen::SparseMatrix<double>().swap(eq.gcg_matrix);
    // The analysed pattern, the orderings' work memory and the released matrix go back to the system: their freed
    // pieces are too small to hold the factor that the factorizations allocate next.
    malloc_trim(0);
    if (analysed_ && logger != nullptr) {
      logger->Log(LogLevel::debug, "DEBUG", "  Symbolic analysis done ({} reused for all damping levels)",
                  SolverBackendName(*solver_));
    }
  }

  // The step at these damping values; none, after an error line, when the solve fails. A step of another size
  // than the equations is a fault of the solver layer and throws std::logic_error.
  std::optional<Eigen::VectorXd> Solve(const std::vector<double>& lambdas, int k, int attempt) {
    SimpleLogger* logger = logger_;
    Eigen::VectorXd delta;
    const double solve_start = SteadySeconds();
    try {
      if (analysed_) {
        SparseSolverFactorizeKept(*solver_, GroupDiagonal(n_, st_.type_blocks, lambdas));
        if (SparseSolverSucceeded(*solver_)) {
          delta = SparseSolverSolve(*solver_, eq_.normal_rhs);
          if (!SparseSolverSucceeded(*solver_)) throw std::runtime_error("Failed to solve sparse normal equations.");
        } else {
          delta = SolveNormalEquations(Damped(lambdas), eq_.normal_rhs, logger, st_.solver_threads, sparse_solver_);
        }
      } else {
        delta = SolveNormalEquations(Damped(lambdas), eq_.normal_rhs, logger, st_.solver_threads, 0);
      }
    } catch (const std::exception& e) {
      if (logger != nullptr) {
        logger->Log(LogLevel::error, "ERROR", "Failed to solve damped system at iteration {} (attempt {}): {}", k,
                    attempt, e.what());
      }
      return std::nullopt;
    }
    const double seconds = SteadySeconds() - solve_start;
    solve_seconds_ += seconds;
    ++solves_;
    if (delta.size() != n_) {
      throw std::logic_error(
          string_format("The damped solve gave a step of {} values for {} parameters.", delta.size(), n_));
    }
    if (logger != nullptr) {
      logger->Log(LogLevel::debug, "DEBUG", "delta head: {}", FormatVectorHead(delta));
      if (attempt > 0) {
        logger->Log(LogLevel::debug, "DEBUG", "  Solve attempt {}: {:.6f} s", attempt + 1, seconds);
      } else {
        logger->Log(LogLevel::debug, "DEBUG", "  Matrix inversion time: {:.6f} s (sparse LU)", seconds);
      }
    }
    return delta;
  }

  double solve_seconds() const { return solve_seconds_; }
  int solves() const { return solves_; }

 private:
  // The whole damped matrix for the general solve: from the backend's kept matrix after the analysis, else from
  // the equations, mirrored where only the lower triangle is held.
  Eigen::SparseMatrix<double> Damped(const std::vector<double>& lambdas) const {
    const bool lower = analysed_ ? solver_->factorization->ReadsLowerTriangleOnly() : eq_.lower_only;
    if (!analysed_ && !lower) return AddGroupDiagonal(eq_.gcg_matrix, st_.type_blocks, lambdas);
    const Eigen::SparseMatrix<double> held = analysed_ ? SparseSolverKeptMatrix(*solver_) : eq_.gcg_matrix;
    if (!lower) return AddGroupDiagonal(held, st_.type_blocks, lambdas);
    const Eigen::SparseMatrix<double> whole = held.selfadjointView<Eigen::Lower>();
    return AddGroupDiagonal(whole, st_.type_blocks, lambdas);
  }

  int sparse_solver_;
  SimpleLogger* logger_;
  const LoopState& st_;
  const NormalEquations& eq_;
  Eigen::Index n_;
  std::unique_ptr<SparseLuSolver> solver_;
  bool analysed_ = false;
  double solve_seconds_ = 0.0;
  int solves_ = 0;
};

// Candidate pass: the step applied to a copy of the current models, evaluated without derivatives.
struct Candidate {
  std::vector<InversionModel> models;
  ForwardPassResult forward;
  std::string unusable;  // why the response has no data misfit (LogData of a negative value); empty when it has
  NormSum data;
  NormSum vertical;
  NormSum lateral;
  IterationRecord record;
};

Candidate EvaluateCandidate(InversionJob& job, const LoopState& st, const Eigen::VectorXd& delta, int k,
                            double preceding_total) {
  const EngineSettings& s = job.config.settings;
  Candidate c;
  c.models = st.working;
  ApplyParameterDeltaAll(c.models, st.layout, s, delta, st.P);
  c.forward = RunForwardPass(
      job.input, c.models, st.layout, s, st.observed,
      {.with_derivatives = false, .record_model_predictions = true, .store_dataset_predictions = false}, job.logger);
  try {
    c.data = ModelSetData(c.forward, st, s.LogData);
  } catch (const std::domain_error& e) {
    c.unusable = e.what();
    return c;
  }
  const NormSum prior = PriorNormPart(st, c.models, job.input);
  c.vertical = BlocksNormPart(st.vertical, c.models, job.input);
  c.lateral = BlocksNormPart(st.lateral, c.models, job.input);
  c.record = MakeIterationRecord(k, c.data, prior, c.vertical, c.lateral, preceding_total, 0.0);
  return c;
}

// Acceptance: the candidate becomes the outcome.
StepOutcome AcceptCandidate(Candidate&& c) {
  StepOutcome out;
  out.models = std::move(c.models);
  out.forward = std::move(c.forward);
  out.data = c.data;
  out.vertical = c.vertical;
  out.lateral = c.lateral;
  out.accepted = true;
  return out;
}

// Restore: the iteration ends on the models it started from, with their own predictions.
StepOutcome RestorePrecedingModels(const InversionJob& job, const LoopState& st, const ForwardPassResult& forward,
                                   int k, const std::string& reason) {
  StepOutcome out;
  out.models = st.working;
  out.forward = forward;
  // In the first iteration these are the start models, whose response may be negative (as in record 0).
  out.data = ModelSetData(forward, st, job.config.settings.LogData, k <= 1);
  out.vertical = BlocksNormPart(st.vertical, st.working, job.input);
  out.lateral = BlocksNormPart(st.lateral, st.working, job.input);
  out.stop_reason = reason;
  out.accepted = true;
  out.stop = true;
  return out;
}

}  // namespace

std::vector<bool> CheckStepLimits(const Eigen::VectorXd& delta, const std::vector<ParameterTypeBlock>& groups,
                                  const Eigen::VectorXd& step_max) {
  std::vector<bool> within(groups.size(), true);
  for (size_t g = 0; g < groups.size(); ++g) {
    if (groups[g].indices.empty() || static_cast<Eigen::Index>(g) >= step_max.size()) continue;
    double limit = step_max[static_cast<Eigen::Index>(g)];
    if (!(limit > 0.0) || !std::isfinite(limit)) continue;
    if (groups[g].log_scaled) {
      limit = std::fabs(std::log(std::max(limit, 1e-12)));
      if (!(limit > 0.0)) continue;
    }
    for (int p : groups[g].indices) {
      if (p >= 0 && p < delta.size() && std::fabs(delta[p]) > limit) {
        within[g] = false;
        break;
      }
    }
  }
  return within;
}

void RaiseStepLimits(StepControl& control, const StepTables& tables, const std::vector<ParameterTypeBlock>& groups) {
  Eigen::VectorXd& step_max = control.step_max;
  for (Eigen::Index t = 0; t < step_max.size(); ++t) {
    if (t >= tables.step_max_up.size()) continue;
    const double up = tables.step_max_up[t];
    if (LimitFactorUsable(groups, static_cast<size_t>(t), up)) step_max[t] *= up;
  }
}

void LowerStepLimits(StepControl& control, const StepTables& tables, const std::vector<ParameterTypeBlock>& groups) {
  Eigen::VectorXd& step_max = control.step_max;
  for (Eigen::Index t = 0; t < step_max.size(); ++t) {
    if (t >= tables.step_max_down.size()) continue;
    const double down = tables.step_max_down[t];
    if (!LimitFactorUsable(groups, static_cast<size_t>(t), down)) continue;
    step_max[t] /= down;
    const double lo = t < tables.step_min.size() ? tables.step_min[t] : 0.0;
    if (lo > 0.0) step_max[t] = std::max(step_max[t], lo);
    // A log-scaled limit is |ln step_max|: at 1 it would vanish and below 1 it would grow again.
    const bool log_group = static_cast<size_t>(t) >= groups.size() || groups[static_cast<size_t>(t)].log_scaled;
    if (log_group) step_max[t] = std::max(step_max[t], std::max(lo, 1.0 + 1e-6));
  }
}

void DumpDampedMatrix(DampingTable& table, const std::vector<ParameterTypeBlock>& groups,
                      const Eigen::VectorXd& step_max, const std::string& status, const std::vector<int>& levels,
                      const std::vector<double>& lambdas) {
  if (table.logger == nullptr) return;
  const std::string indent(8, ' ');
  if (!table.header_printed) {
    table.logger->Log(LogLevel::info, nullptr, "Damping GCG-matrix:");
    std::string heading = indent;
    for (int g : table.active_blocks) {
      const std::string name = BlockName(groups[static_cast<size_t>(g)].type);
      for (const char* prefix : {"Level_", "Val_", "StepMax_"}) heading += string_format("{:<15}", prefix + name);
    }
    heading += string_format("{:<15}", "  Status");
    table.logger->Log(LogLevel::info, nullptr, heading);
    table.header_printed = true;
  }
  std::string row = indent;
  for (int g : table.active_blocks) {
    const size_t gi = static_cast<size_t>(g);
    const int level = gi < levels.size() ? levels[gi] : 0;
    const double lambda = gi < lambdas.size() ? lambdas[gi] : 0.0;
    row += string_format(" {:<15}{:<15.3f}{:<15.3f}", level, lambda, Entry(step_max, gi, 0.0));
  }
  row += string_format("{:<15}", status);
  table.logger->Log(LogLevel::info, nullptr, row);
}

CandidateDecision DecideOnCandidate(const CandidateFacts& f) {
  // A tiny increase of the norm, within a dead band around 0, counts as no change.
  const double dead_band =
      std::max(std::isfinite(f.rel_change_threshold) ? 0.02 * std::fabs(f.rel_change_threshold) : 0.0, 1e-8);
  const bool tiny_increase = f.rel_change < 0.0 && std::fabs(f.rel_change) <= dead_band;
  const double rel_change = tiny_increase ? 0.0 : f.rel_change;
  const bool improves_too_little = rel_change <= f.rel_change_threshold;
  const bool converged_at_the_limit = (f.at_min_step || f.max_level_reached) && improves_too_little;
  const bool below_norm_floor = f.norm_abs_min >= f.total;
  const bool last_iteration = f.iteration >= f.iteration_max;

  CandidateDecision d;
  if (converged_at_the_limit || below_norm_floor || last_iteration) {
    if (std::isfinite(f.preceding_total) && f.total > f.preceding_total) {
      d.verdict = CandidateVerdict::kRestoreAndStop;
      d.status = "Candidate worsened -> Restore preceding model";
      d.stop_reason = "Terminal candidate increased total norm; restored preceding model";
      return d;
    }
    d.verdict = CandidateVerdict::kAcceptAndStop;
    d.status = f.at_min_step         ? "MinStep reached  -> Stop damping"
               : f.max_level_reached ? "Reached max damping level -> Stop damping"
                                     : "OK - damping     -> Stop damping";
    if (converged_at_the_limit) {
      d.stop_reason = string_format("{} (rel_change={:.5f}, threshold={:.5f}",
                                    f.at_min_step ? "MinStep reached" : "Reached max damping level", f.rel_change,
                                    f.rel_change_threshold);
      if (tiny_increase) d.stop_reason += string_format(", deadband={:.5f}", dead_band);
      d.stop_reason += ")";
    } else if (below_norm_floor) {
      d.stop_reason = string_format("Norm total {} <= {}", f.total, f.norm_abs_min);
    } else {
      d.stop_reason = "Reached maximum iteration count";
    }
    return d;
  }
  if (rel_change > f.rel_change_threshold || std::isnan(f.rel_change_threshold)) {
    d.verdict = CandidateVerdict::kAccept;
    d.status = "OK - damping     -> Stop damping";
    return d;
  }
  d.verdict = CandidateVerdict::kDampHarder;
  d.status = tiny_increase
                 ? string_format(
                       "RelNorm tiny increase ({:.5f}, deadband={:.5f}) -> Treating as zero, Decreasing "
                       "StepMax -> Continue damping",
                       f.rel_change, dead_band)
                 : string_format("RelNorm Change({:.5f}) < Threshold({:.5f}) -> Decreasing StepMax -> Continue damping",
                                 f.rel_change, f.rel_change_threshold);
  return d;
}

StepOutcome RunDampedStep(InversionJob& job, LoopState& st, int k, NormalEquations& eq,
                          const ForwardPassResult& forward, double preceding_total, double forward_seconds,
                          DampingTable& table) {
  const EngineSettings& s = job.config.settings;
  const StepTables& tables = job.config.step_tables;
  StepControl& control = job.state.step_control;
  SimpleLogger* logger = job.logger;
  const std::vector<ParameterTypeBlock>& groups = st.type_blocks;
  const int last_level = s.Damp_NtryMax >= 2 ? s.Damp_NtryMax : 1;
  std::vector<int> levels = StartingDampingLevels(control, groups.size());
  const std::vector<double> base_damping = BaseDamping(tables, groups, eq.gcg_matrix, k);

  const double damping_start = SteadySeconds();
  StepOutcome out;
  double solve_seconds = 0.0;
  int solves = 0;
  {
    const BlasThreadScope threads(st.solver_threads);
    if (threads.active() && logger != nullptr && BlasThreadCount() > 0) {
      logger->Log(LogLevel::debug, "DEBUG", "  OpenBLAS sparse solver thread count: {}", BlasThreadCount());
    }
    DampedSolver solver(s.SparseSolver, logger, st, eq);
    for (int attempt = 0;; ++attempt) {
      const int highest_level = levels.empty() ? 1 : *std::max_element(levels.begin(), levels.end());
      if (attempt > 0 && highest_level > last_level) break;
      const std::vector<double> lambdas = DampingAtLevels(tables, base_damping, levels);
      const std::optional<Eigen::VectorXd> delta = solver.Solve(lambdas, k, attempt);
      if (!delta) break;
      const bool last_level_reached = highest_level >= last_level;
      const auto dump = [&](const std::string& status) {
        DumpDampedMatrix(table, groups, control.step_max, status, levels, lambdas);
      };
      const auto damp_harder = [&](const std::string& status) {
        dump(status);
        LowerStepLimits(control, tables, groups);
        for (int& level : levels) ++level;
      };
      const auto restore = [&](const std::string& reason, const std::string& status) {
        out = RestorePrecedingModels(job, st, forward, k, reason);
        dump(status);
      };

      // Step limits: the groups whose step is too long are damped harder, up to the last level.
      const std::vector<bool> within = CheckStepLimits(*delta, groups, control.step_max);
      if (std::find(within.begin(), within.end(), false) != within.end() && !last_level_reached) {
        dump("StepMax exceeded -> Continue damping");
        for (size_t g = 0; g < groups.size(); ++g) {
          if (!within[g]) ++levels[g];
        }
        continue;
      }

      // A step or a candidate norm that is not finite is worse than any other candidate: damp harder, and at the
      // last level (or in the last iteration) keep the preceding model.
      const bool last_chance = last_level_reached || k >= s.IteMax;
      // A non-finite step would become a model the forward pass cannot evaluate.
      if (!delta->allFinite()) {
        if (logger != nullptr) {
          logger->Log(LogLevel::warn, "WARN ", "Damped step is not finite at iteration {} (attempt {}).", k, attempt);
        }
        if (last_chance) {
          restore("Damped step not finite; restored preceding model",
                  "Candidate not finite -> Restore preceding model");
          break;
        }
        damp_harder("Candidate not finite -> Continue damping");
        continue;
      }
      Candidate candidate = EvaluateCandidate(job, st, *delta, k, preceding_total);
      // A trial model whose response has no logarithm is worse than any other candidate: damp harder, and where a
      // worse candidate would end the run (at MinStep, the last level or in the last iteration) keep the
      // preceding model. Its response never enters the results.
      if (!candidate.unusable.empty()) {
        if (logger != nullptr) {
          logger->Log(LogLevel::warn, "WARN ", "Candidate rejected at iteration {} (attempt {}): {}", k, attempt,
                      candidate.unusable);
        }
        if (last_chance || AtMinimumStep(control, tables, groups)) {
          restore("Candidate response unusable under LogData; restored preceding model",
                  "Candidate response unusable (LogData) -> Restore preceding model");
          break;
        }
        damp_harder("Candidate response unusable (LogData) -> Continue damping");
        continue;
      }
      const double total = candidate.record.TotalAbs;
      const double rel_change = candidate.record.RelChange;
      if (!std::isfinite(total) || !std::isfinite(rel_change)) {
        if (logger != nullptr) {
          logger->Log(LogLevel::warn, "WARN ", "Candidate norm is not finite at iteration {} (attempt {}): total={}.",
                      k, attempt, total);
        }
        if (last_chance) {
          restore("Candidate norm not finite; restored preceding model",
                  "Candidate not finite -> Restore preceding model");
          break;
        }
        damp_harder("Candidate not finite -> Continue damping");
        continue;
      }

      const CandidateDecision decision =
          DecideOnCandidate({k, s.IteMax, total, rel_change, preceding_total, s.NormRelChange, s.NormAbsMin,
                             AtMinimumStep(control, tables, groups), last_level_reached});
      if (decision.verdict == CandidateVerdict::kDampHarder) {
        damp_harder(decision.status);
        continue;
      }
      if (decision.verdict == CandidateVerdict::kRestoreAndStop) {
        restore(decision.stop_reason, decision.status);
        break;
      }
      dump(decision.status);
      out = AcceptCandidate(std::move(candidate));
      if (decision.verdict == CandidateVerdict::kAcceptAndStop) {
        out.stop_reason = decision.stop_reason;
        out.stop = true;
      } else if (k >= s.StepMaxNfixed) {
        RaiseStepLimits(control, tables, groups);
      }
      break;
    }
    solve_seconds = solver.solve_seconds();
    solves = solver.solves();
  }
  const double damping_total = SteadySeconds() - damping_start;
  if (logger != nullptr && solves > 0) {
    logger->Log(LogLevel::info, nullptr, "  Stage breakdown : Jacobian={:.2f}s  Assembly={:.2f}s  DampingTotal={:.2f}s",
                forward_seconds, eq.assembly_seconds, damping_total);
    logger->Log(LogLevel::info, nullptr, "  Damping detail  : Solve={:.2f}s  CandidateForward+checks={:.2f}s",
                solve_seconds, std::max(damping_total - solve_seconds, 0.0));
  }
  if (out.accepted && !groups.empty()) {
    control.damping_levels.resize(static_cast<Eigen::Index>(groups.size()));
    for (size_t g = 0; g < groups.size(); ++g) control.damping_levels[static_cast<Eigen::Index>(g)] = levels[g];
  }
  return out;
}

}  // namespace inversion
