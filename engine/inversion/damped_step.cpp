#include "engine/inversion/damped_step.h"

#include <algorithm>
#include <cmath>
#include <exception>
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
bool AtMinimumStep(const InversionJob& job, const std::vector<ParameterTypeBlock>& groups) {
  const size_t limit = static_cast<size_t>(std::min(job.step_max.size(), job.step_min.size()));
  bool examined = false;
  for (size_t g = 0; g < groups.size(); ++g) {
    if (groups[g].indices.empty()) continue;
    if (g >= limit) return false;
    examined = true;
    const double lo = job.step_min[static_cast<Eigen::Index>(g)];
    if (!(lo > 0.0)) continue;
    if (job.step_max[static_cast<Eigen::Index>(g)] > 1.001 * lo) return false;
  }
  return examined;
}

NormSum ModelSetData(const ForwardPassResult& forward, const LoopState& st, bool log_data) {
  return DataMisfitSum(forward.datasets, st.observed, log_data);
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

void RaiseStepLimits(InversionJob& job, const std::vector<ParameterTypeBlock>& groups) {
  for (Eigen::Index t = 0; t < job.step_max.size(); ++t) {
    if (t >= job.step_max_up.size()) continue;
    const double up = job.step_max_up[t];
    if (LimitFactorUsable(groups, static_cast<size_t>(t), up)) job.step_max[t] *= up;
  }
}

void LowerStepLimits(InversionJob& job, const std::vector<ParameterTypeBlock>& groups) {
  for (Eigen::Index t = 0; t < job.step_max.size(); ++t) {
    if (t >= job.step_max_down.size()) continue;
    const double down = job.step_max_down[t];
    if (!LimitFactorUsable(groups, static_cast<size_t>(t), down)) continue;
    job.step_max[t] /= down;
    const double lo = t < job.step_min.size() ? job.step_min[t] : 0.0;
    if (lo > 0.0) job.step_max[t] = std::max(job.step_max[t], lo);
    // A log-scaled limit is |ln step_max|: at 1 it would vanish and below 1 it would grow again.
    const bool log_group = static_cast<size_t>(t) >= groups.size() || groups[static_cast<size_t>(t)].log_scaled;
    if (log_group) job.step_max[t] = std::max(job.step_max[t], std::max(lo, 1.0 + 1e-6));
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

StepOutcome RunDampedStep(InversionJob& job, LoopState& st, int k, const NormalEquations& eq,
                          const ForwardPassResult& forward, double preceding_total, double forward_seconds,
                          DampingTable& table) {
  const EngineSettings& s = job.settings;
  SimpleLogger* logger = job.logger;
  const std::vector<ParameterTypeBlock>& groups = st.type_blocks;
  const size_t G = groups.size();
  const Eigen::Index N = eq.gcg_matrix.rows();
  const int ntry = s.Damp_NtryMax >= 2 ? s.Damp_NtryMax : 1;

  // Levels carried over from the last accepted step, lowered by 3.
  std::vector<int> levels(G, 1);
  if (static_cast<size_t>(job.damping_levels.size()) == G) {
    for (size_t g = 0; g < G; ++g) levels[g] = job.damping_levels[static_cast<Eigen::Index>(g)];
  }
  for (int& x : levels) x = std::max(x - 3, 1);

  // Base damping per group: the largest diagonal entry of the type over its scaling.
  Eigen::VectorXd diagonal = Eigen::VectorXd::Zero(N);
  for (Eigen::Index c = 0; c < eq.gcg_matrix.outerSize(); ++c) {
    for (Eigen::SparseMatrix<double>::InnerIterator it(eq.gcg_matrix, c); it; ++it) {
      if (it.row() == c) diagonal[c] = it.value();
    }
  }
  std::vector<double> lambda0(G, 0.0);
  for (size_t g = 0; g < G; ++g) {
    const double a = Entry(job.damp_maxdiag_scaling, g, 1.0);
    const double u = Entry(job.damp_maxdiag_scaling_up, g, 1.0);
    const double cap = Entry(job.damp_maxdiag_scaling_max, g, 0.0);
    double scale = (k > 0 && u > 0.0) ? a * std::pow(u, k - 1) : a;
    if (cap > 0.0) scale = std::min(cap, scale);
    if (!(scale > 0.0)) scale = 1.0;
    double d = groups[g].indices.empty() ? 1.0 : 0.0;
    for (int p : groups[g].indices) {
      if (p >= 0 && p < N && !std::isnan(diagonal[p])) d = std::max(d, diagonal[p]);
    }
    d = std::clamp(d, 0.001, 100000.0);
    lambda0[g] = d / scale;
  }

  const double damping_start = SteadySeconds();
  double solve_seconds = 0.0;
  int solves = 0;
  StepOutcome out;
  {
    const BlasThreadScope threads(st.solver_threads);
    if (threads.active() && logger != nullptr && BlasThreadCount() > 0) {
      logger->Log(LogLevel::debug, "DEBUG", "  OpenBLAS sparse solver thread count: {}", BlasThreadCount());
    }
    std::unique_ptr<SparseLuSolver> solver = CreateSparseSolver(s.SparseSolver);
    if (logger != nullptr)
      logger->Log(LogLevel::info, nullptr, "Sparse solve backend used : {}", SolverBackendName(*solver));
    {
      const Eigen::SparseMatrix<double> pattern = AddGroupDiagonal(eq.gcg_matrix, groups, std::vector<double>(G, 1.0));
      SparseSolverAnalyze(*solver, pattern);
    }
    const bool analysed = SparseSolverSucceeded(*solver);
    if (analysed && logger != nullptr) {
      logger->Log(LogLevel::debug, "DEBUG", "  Symbolic analysis done ({} reused for all damping levels)",
                  SolverBackendName(*solver));
    }

    for (int a = 0;; ++a) {
      const int max_level = levels.empty() ? 1 : *std::max_element(levels.begin(), levels.end());
      if (a > 0 && max_level > ntry) break;
      std::vector<double> lambdas(G, 0.0);
      for (size_t g = 0; g < G; ++g) {
        const double f = Entry(job.damp_factor_up, g, 1.0);
        lambdas[g] = (levels[g] >= 2 && f > 0.0) ? lambda0[g] * std::pow(f, levels[g] - 1) : lambda0[g];
      }
      Eigen::VectorXd delta;
      const double solve_start = SteadySeconds();
      try {
        const Eigen::SparseMatrix<double> damped = AddGroupDiagonal(eq.gcg_matrix, groups, lambdas);
        if (analysed) {
          SparseSolverFactorize(*solver, damped);
          if (SparseSolverSucceeded(*solver)) {
            delta = SparseSolverSolve(*solver, eq.normal_rhs);
            if (!SparseSolverSucceeded(*solver)) throw std::runtime_error("Failed to solve sparse normal equations.");
          } else {
            delta = SolveNormalEquations(damped, eq.normal_rhs, logger, st.solver_threads, s.SparseSolver);
          }
        } else {
          delta = SolveNormalEquations(damped, eq.normal_rhs, logger, st.solver_threads, 0);
        }
      } catch (const std::exception& e) {
        if (logger != nullptr) {
          logger->Log(LogLevel::error, "ERROR", "Failed to solve damped system at iteration {} (attempt {}): {}", k, a,
                      e.what());
        }
        break;
      }
      const double ts = SteadySeconds() - solve_start;
      solve_seconds += ts;
      ++solves;
      if (delta.size() != N) {
        if (logger != nullptr) {
          logger->Log(LogLevel::error, "ERROR", "Failed to solve damped system at iteration {} (attempt {}).", k, a);
        }
        break;
      }
      if (logger != nullptr) {
        logger->Log(LogLevel::debug, "DEBUG", "delta head: {}", FormatVectorHead(delta));
        if (a > 0) {
          logger->Log(LogLevel::debug, "DEBUG", "  Solve attempt {}: {:.6f} s", a + 1, ts);
        } else {
          logger->Log(LogLevel::debug, "DEBUG", "  Matrix inversion time: {:.6f} s (sparse LU)", ts);
        }
      }
      const bool max_level_reached = max_level >= ntry;
      const std::vector<bool> within = CheckStepLimits(delta, groups, job.step_max);
      if (std::find(within.begin(), within.end(), false) != within.end() && !max_level_reached) {
        DumpDampedMatrix(table, groups, job.step_max, "StepMax exceeded -> Continue damping", levels, lambdas);
        for (size_t g = 0; g < G; ++g) {
          if (!within[g]) ++levels[g];
        }
        continue;
      }

      auto restore_preceding = [&](const std::string& reason, const std::string& status) {
        out.models = st.working;
        out.forward = forward;
        out.data = ModelSetData(forward, st, s.LogData);
        out.vertical = BlocksNormPart(st.vertical, st.working, job.input);
        out.lateral = BlocksNormPart(st.lateral, st.working, job.input);
        out.stop_reason = reason;
        DumpDampedMatrix(table, groups, job.step_max, status, levels, lambdas);
        out.accepted = true;
        out.stop = true;
      };
      // A step or a candidate norm that is not finite is worse than any other candidate: damp harder, and at the
      // last level (or in the last iteration) keep the preceding model. True when the damping loop ends.
      auto reject_not_finite = [&](const char* what) {
        if (max_level_reached || k >= s.IteMax) {
          restore_preceding(std::string(what) + " not finite; restored preceding model",
                            "Candidate not finite -> Restore preceding model");
          return true;
        }
        DumpDampedMatrix(table, groups, job.step_max, "Candidate not finite -> Continue damping", levels, lambdas);
        LowerStepLimits(job, groups);
        for (int& x : levels) ++x;
        return false;
      };
      // A non-finite step would become a model the forward pass cannot evaluate.
      if (!delta.allFinite()) {
        if (logger != nullptr) {
          logger->Log(LogLevel::warn, "WARN ", "Damped step is not finite at iteration {} (attempt {}).", k, a);
        }
        if (reject_not_finite("Damped step")) break;
        continue;
      }

      // Candidate: the step applied to a copy of the current models, evaluated without derivatives.
      std::vector<InversionModel> candidate = st.working;
      ApplyParameterDeltaAll(candidate, st.layout, s, delta, st.P, logger);
      ForwardPassResult cforward =
          RunForwardPass(job.input, candidate, st.layout, s, st.observed, false, true, false, logger);
      const NormSum data = ModelSetData(cforward, st, s.LogData);
      const NormSum prior = PriorNormPart(st, candidate, job.input);
      const NormSum vertical = BlocksNormPart(st.vertical, candidate, job.input);
      const NormSum lateral = BlocksNormPart(st.lateral, candidate, job.input);
      const IterationRecord rec = MakeIterationRecord(k, data, prior, vertical, lateral, preceding_total, 0.0);
      const double total = rec.TotalAbs;
      const double rel = rec.RelChange;
      auto accept_candidate = [&] {
        out.models = std::move(candidate);
        out.forward = std::move(cforward);
        out.data = data;
        out.vertical = vertical;
        out.lateral = lateral;
        out.accepted = true;
      };

      if (!std::isfinite(total) || !std::isfinite(rel)) {
        if (logger != nullptr) {
          logger->Log(LogLevel::warn, "WARN ", "Candidate norm is not finite at iteration {} (attempt {}): total={}.",
                      k, a, total);
        }
        if (reject_not_finite("Candidate norm")) break;
        continue;
      }

      const bool ms = AtMinimumStep(job, groups);
      const bool ml = max_level_reached;
      const double thr = s.NormRelChange;
      const double db = std::max(std::isfinite(thr) ? 0.02 * std::fabs(thr) : 0.0, 1e-8);
      const bool tiny = rel < 0.0 && std::fabs(rel) <= db;
      const double rel_used = tiny ? 0.0 : rel;
      const bool below = rel_used <= thr;
      const bool cond_a = (ms || ml) && below;
      const bool cond_b = s.NormAbsMin >= total;
      const bool cond_c = k >= s.IteMax;
      if (cond_a || cond_b || cond_c) {
        std::string reason;
        if (cond_a) {
          reason = string_format("{} (rel_change={:.5f}, threshold={:.5f}",
                                 ms ? "MinStep reached" : "Reached max damping level", rel, thr);
          if (tiny) reason += string_format(", deadband={:.5f}", db);
          reason += ")";
        } else if (cond_b) {
          reason = string_format("Norm total {} <= {}", total, s.NormAbsMin);
        } else {
          reason = "Reached maximum iteration count";
        }
        if (std::isfinite(preceding_total) && total > preceding_total) {
          restore_preceding("Terminal candidate increased total norm; restored preceding model",
                            "Candidate worsened -> Restore preceding model");
        } else {
          DumpDampedMatrix(table, groups, job.step_max,
                           ms   ? "MinStep reached  -> Stop damping"
                           : ml ? "Reached max damping level -> Stop damping"
                                : "OK - damping     -> Stop damping",
                           levels, lambdas);
          accept_candidate();
          out.stop_reason = reason;
          out.stop = true;
        }
        break;
      }
      if (rel_used > thr || std::isnan(thr)) {
        DumpDampedMatrix(table, groups, job.step_max, "OK - damping     -> Stop damping", levels, lambdas);
        accept_candidate();
        if (k >= s.StepMaxNfixed) RaiseStepLimits(job, groups);
        break;
      }
      const std::string status =
          tiny ? string_format(
                     "RelNorm tiny increase ({:.5f}, deadband={:.5f}) -> Treating as zero, Decreasing "
                     "StepMax -> Continue damping",
                     rel, db)
               : string_format("RelNorm Change({:.5f}) < Threshold({:.5f}) -> Decreasing StepMax -> Continue damping",
                               rel, thr);
      DumpDampedMatrix(table, groups, job.step_max, status, levels, lambdas);
      LowerStepLimits(job, groups);
      for (int& x : levels) ++x;
    }
  }
  const double damping_total = SteadySeconds() - damping_start;
  if (logger != nullptr && solves > 0) {
    logger->Log(LogLevel::info, nullptr, "  Stage breakdown : Jacobian={:.2f}s  Assembly={:.2f}s  DampingTotal={:.2f}s",
                forward_seconds, eq.assembly_seconds, damping_total);
    logger->Log(LogLevel::info, nullptr, "  Damping detail  : Solve={:.2f}s  CandidateForward+checks={:.2f}s",
                solve_seconds, std::max(damping_total - solve_seconds, 0.0));
  }
  if (out.accepted && G > 0) {
    job.damping_levels.resize(static_cast<Eigen::Index>(G));
    for (size_t g = 0; g < G; ++g) job.damping_levels[static_cast<Eigen::Index>(g)] = levels[g];
  }
  return out;
}

}  // namespace inversion
