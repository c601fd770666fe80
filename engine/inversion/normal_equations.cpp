#include "engine/inversion/normal_equations.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

#include "engine/forward/pass/log_data.h"
#include "engine/inversion/constraints/constraint_bindings.h"
#include "engine/inversion/constraints/constraint_norms.h"
#include "engine/inversion/parameter_layout.h"
#include "engine/logging/string_format.h"

namespace inversion {
namespace {

using Clock = std::chrono::steady_clock;
using Triplets = std::vector<Eigen::Triplet<double>>;

constexpr double kStoredEntryMin = 1e-15;

double Seconds(Clock::time_point from) {
  return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - from).count()) * 1e-9;
}

// Running state of the data term over the datasets of all positions. The P x P block of the position in work
// gathers its datasets' J' C J (an entry is stored once a dataset gives it a magnitude above kStoredEntryMin) and
// goes into the matrix's columns when the position is done; the matrix is filled column by column in order, so
// no triplet list of the whole survey is ever held.
struct DataTerm {
  Eigen::MatrixXd block;
  std::vector<unsigned char> stored;  // column-major like block
  Eigen::VectorXd rhs;
  int unobserved = 0;
  long long first_unobserved = -1;
  bool floor_negatives = false;  // the start models' response: a negative value takes the LogData floor
};

// Adds one dataset's J' C J to the position's block and J' C r to the rhs at column offset c; returns its
// residuals' sum of squares and count through the references.
void AddDataset(DataTerm& term, size_t k, const DatasetPrediction& prediction, const ObservedData& observed,
                bool log_data, int p_count, Eigen::Index n_total, Eigen::Index c, double& sum_sq, long long& residuals,
                SimpleLogger* logger) {
  const bool has_block = k < observed.start.size() && k < observed.count.size() && observed.start[k] >= 0;
  const Eigen::Index rows = prediction.jacobian.rows();
  const Eigen::Index cols = prediction.jacobian.cols();
  auto done = [&] {
    if (logger != nullptr) {
      logger->Log(LogLevel::debug, "DEBUG", "Dataset {}: predicted {} samples, Jacobian {}x{}", k,
                  prediction.predicted.size(), static_cast<long long>(rows), static_cast<long long>(cols));
    }
  };
  if (!has_block) {
    // Without observations its predictions are no residuals: the dataset stays out of the equations.
    if (term.unobserved++ == 0) term.first_unobserved = static_cast<long long>(k);
    done();
    return;
  }
  std::vector<unsigned char> floored;
  const std::vector<double> t = term.floor_negatives
                                    ? ApplyLogDataFlooringNegatives(prediction.predicted, log_data, &floored)
                                    : ApplyLogData(prediction.predicted, log_data);
  const auto s = static_cast<Eigen::Index>(observed.start[k]);
  auto n = static_cast<Eigen::Index>(observed.count[k]);
  // The forward pass predicts one value per gate and the job has as many gates as observations.
  if (static_cast<Eigen::Index>(t.size()) < n) {
    throw std::logic_error(
        string_format("Dataset {} has {} predictions for {} observed values.", k, t.size(), static_cast<long long>(n)));
  }
  Eigen::VectorXd r(n);
  Eigen::VectorXd w(n);
  for (Eigen::Index i = 0; i < n; ++i) {
    r(i) = observed.data(s + i) - t[static_cast<size_t>(i)];
    w(i) = observed.weight(s + i);
    sum_sq += r(i) * r(i);
  }
  residuals += n;
  if (n == 0) return done();
  // A Jacobian that exists has one row per prediction; none at all is the forward pass's answer to missing
  // derivatives, which it has warned about.
  if (rows != 0 && rows != n) {
    throw std::logic_error(string_format("The Jacobian of dataset {} has {} rows for {} residuals.", k,
                                         static_cast<long long>(rows), static_cast<long long>(n)));
  }
  if (rows != n || p_count <= 0 || n_total <= 0) {
    if (logger != nullptr) {
      logger->Log(LogLevel::warn, "WARN ", "Jacobian shape mismatch for dataset {} (rows {}, residuals {}).", k,
                  static_cast<long long>(rows), static_cast<long long>(n));
    }
    return done();
  }
  if (cols <= 0) return done();
  const Eigen::Index m = std::min<Eigen::Index>(cols, p_count);
  Eigen::MatrixXd jw = prediction.jacobian.leftCols(m);
  jw.array().colwise() *= w.array();
  // A floored value does not move with the model: its row carries no sensitivity.
  for (Eigen::Index i = 0; i < static_cast<Eigen::Index>(floored.size()) && i < n; ++i) {
    if (floored[static_cast<size_t>(i)] != 0) jw.row(i).setZero();
  }
  const Eigen::VectorXd wr = w.cwiseProduct(r);
  // G = Jw' Jw and g = Jw' wr as plain loops in a fixed order: G comes out exactly symmetric, and both
  // instruction-set builds sum in the same order.
  Eigen::MatrixXd g(m, m);
  for (Eigen::Index a = 0; a < m; ++a) {
    for (Eigen::Index b = a; b < m; ++b) {
      double sum = 0.0;
      for (Eigen::Index i = 0; i < n; ++i) sum += jw(i, a) * jw(i, b);
      g(a, b) = g(b, a) = sum;
    }
  }
  const Eigen::Index p = term.block.rows();
  for (Eigen::Index a = 0; a < m; ++a) {
    for (Eigen::Index b = 0; b < m; ++b) {
      if (!(std::abs(g(a, b)) > kStoredEntryMin)) continue;
      term.block(a, b) += g(a, b);
      term.stored[static_cast<size_t>(b * p + a)] = 1;
    }
    double gr = 0.0;
    for (Eigen::Index i = 0; i < n; ++i) gr += jw(i, a) * wr(i);
    term.rhs(c + a) += gr;
  }
  done();
}

// Appends the columns c .. c + P - 1 of the position in work: its data block plus the prior weights on the
// diagonal (a weight above 0 stores the entry even without data), merged with the constraint matrix's entries of
// those columns, then clears the block for the next position. Each merged entry is the data value plus the
// constraint value, either taken as 0 where it has no entry, as a sum of the two matrices gives it. With
// lower_only the entries above the diagonal are left out.
void AppendPositionColumns(DataTerm& term, Eigen::Index c, const Eigen::VectorXd& prior_weights,
                           const Eigen::SparseMatrix<double>& constraints, bool lower_only,
                           Eigen::SparseMatrix<double>& gcg) {
  const Eigen::Index p = term.block.rows();
  for (Eigen::Index b = 0; b < p; ++b) {
    gcg.startVec(c + b);
    Eigen::SparseMatrix<double>::InnerIterator from(constraints, c + b);
    while (lower_only && from && from.row() < c + b) ++from;
    auto constraints_before = [&](Eigen::Index row) {
      for (; from && from.row() < row; ++from) gcg.insertBack(from.row(), c + b) = 0.0 + from.value();
    };
    for (Eigen::Index a = 0; a < p; ++a) {
      const size_t at = static_cast<size_t>(b * p + a);
      double value = term.block(a, b);
      bool stored = term.stored[at] != 0;
      const Eigen::Index i = c + a;
      if (a == b && i < prior_weights.size() && prior_weights(i) > 0.0) {
        value = (stored ? value : 0.0) + prior_weights(i);
        stored = true;
      }
      term.stored[at] = 0;
      if (!stored || (lower_only && a < b)) continue;
      constraints_before(i);
      if (from && from.row() == i) {
        gcg.insertBack(i, c + b) = value + from.value();
        ++from;
      } else {
        gcg.insertBack(i, c + b) = value + 0.0;
      }
    }
    constraints_before(gcg.rows());
  }
  term.block.setZero();
}

// The constraint matrix B (sized by the caller): every binding block's mapped entries, vertical blocks first,
// duplicates summed. Returns how many entries each block gave, in the same order.
std::vector<int> BuildConstraintMatrix(const std::vector<ConstraintBlock>& vertical,
                                       const std::vector<ConstraintBlock>& lateral,
                                       Eigen::SparseMatrix<double>& b_matrix) {
  Triplets b;
  std::vector<int> appended;
  for (const std::vector<ConstraintBlock>* blocks : {&vertical, &lateral}) {
    for (const ConstraintBlock& block : *blocks) {
      const bool mapped = !block.column_map.empty() && block.index.total > 0;
      appended.push_back(mapped ? AppendMappedTriplets(BlockMatrix(block), block.column_map, b) : 0);
    }
  }
  if (!b.empty()) b_matrix.setFromTriplets(b.begin(), b.end());
  return appended;
}

void LogStatistics(const Eigen::SparseMatrix<double>& gcg, const Eigen::VectorXd& rhs, SimpleLogger* logger) {
  Eigen::VectorXd diagonal = Eigen::VectorXd::Zero(gcg.cols());
  double total_sum = 0.0;
  long long count = 0;
  for (Eigen::Index j = 0; j < gcg.outerSize(); ++j) {
    for (Eigen::SparseMatrix<double>::InnerIterator it(gcg, j); it; ++it) {
      if (it.row() != j) continue;
      diagonal(j) = it.value();
      total_sum += it.value();
      ++count;
    }
  }
  const double average = count > 0 ? total_sum / static_cast<double>(count) : 0.0;
  logger->Log(LogLevel::debug, "DEBUG", "GCG matrix before damping: avg_diagonal={:.4e}, total_sum={:.4e}", average,
              total_sum);
  logger->Log(LogLevel::debug, "DEBUG", "gcg_matrix diag head: {}", FormatVectorHead(diagonal));
  logger->Log(LogLevel::debug, "DEBUG", "normal_rhs head: {}", FormatVectorHead(rhs));
}

// Entries of the whole matrix, also when only its lower triangle is kept (the pattern is symmetric).
long long WholeEntryCount(const NormalEquations& eq) {
  const Eigen::SparseMatrix<double>& gcg = eq.gcg_matrix;
  const long long stored = gcg.nonZeros();
  if (!eq.lower_only) return stored;
  long long diagonal = 0;
  for (Eigen::Index j = 0; j < gcg.outerSize(); ++j) {
    const Eigen::SparseMatrix<double>::InnerIterator first(gcg, j);
    if (first && first.row() == j) ++diagonal;
  }
  return 2 * stored - diagonal;
}

}  // namespace

NormalEquations AssembleNormalEquations(const ForwardPassResult& forward, const ObservedData& observed,
                                        const InputModel& input, std::vector<InversionModel>& models,
                                        const std::vector<ParameterLayoutEntry>& layout,
                                        const Eigen::VectorXd& prior_reference, const Eigen::VectorXd& prior_weights,
                                        const std::vector<ConstraintBlock>& vertical,
                                        const std::vector<ConstraintBlock>& lateral, bool log_data, int iteration,
                                        SimpleLogger* logger, bool lower_only) {
  const Clock::time_point start = Clock::now();
  const int p_count = ParameterCount(layout);
  const Eigen::Index n_total =
      static_cast<Eigen::Index>(p_count) * static_cast<Eigen::Index>(input.Model_position.size());
  NormalEquations eq;
  eq.lower_only = lower_only;
  DataTerm term;
  // Only the start models can have a negative response: a candidate with one is never accepted.
  term.floor_negatives = iteration <= 1;
  // B goes into the normal matrix column by column with the data term, so the matrix is written once.
  Eigen::SparseMatrix<double> b_matrix(n_total, n_total);
  std::vector<int> appended;
  eq.gcg_matrix.resize(n_total, n_total);
  if (n_total > 0) {
    appended = BuildConstraintMatrix(vertical, lateral, b_matrix);
    term.block = Eigen::MatrixXd::Zero(p_count, p_count);
    term.stored.assign(static_cast<size_t>(p_count) * static_cast<size_t>(p_count), 0);
    term.rhs = Eigen::VectorXd::Zero(n_total);
    // Room for a full block per position (the data term never couples two positions) and every entry of B;
    // what stays unused is never written, so it costs no memory pages.
    eq.gcg_matrix.reserve(static_cast<Eigen::Index>(p_count) * n_total + b_matrix.nonZeros());
  }

  size_t k = 0;
  long long datasets = 0;
  for (size_t p = 0; p < input.Model_position.size(); ++p) {
    double sum_sq = 0.0;
    long long residuals = 0;
    const Eigen::Index c = static_cast<Eigen::Index>(p) * p_count;
    for (size_t d = 0; d < input.Model_position[p].DataSet.size(); ++d, ++k, ++datasets) {
      static const DatasetPrediction kNone;
      const DatasetPrediction& prediction = k < forward.datasets.size() ? forward.datasets[k] : kNone;
      AddDataset(term, k, prediction, observed, log_data, p_count, n_total, c, sum_sq, residuals, logger);
    }
    if (p < models.size())
      models[p].residual_sum_sq = residuals > 0 ? sum_sq : std::numeric_limits<double>::quiet_NaN();
    if (n_total > 0) AppendPositionColumns(term, c, prior_weights, b_matrix, lower_only, eq.gcg_matrix);
  }
  eq.gcg_matrix.finalize();
  if (term.unobserved > 0 && iteration <= 1 && logger != nullptr) {
    logger->Log(LogLevel::warn, "WARN ",
                "Datasets without usable observed data are left out of the normal equations: {} of {} (first: "
                "dataset {}).",
                term.unobserved, datasets, term.first_unobserved);
  }

  eq.current = PackParameterVector(models, input, layout, true);
  eq.normal_rhs = std::move(term.rhs);

  if (n_total > 0) {
    for (Eigen::Index i = 0; i < n_total && i < prior_weights.size(); ++i) {
      const double w = prior_weights(i);
      if (w > 0.0 && i < prior_reference.size() && i < eq.current.size())
        eq.normal_rhs(i) += w * (prior_reference(i) - eq.current(i));
    }

    const Eigen::VectorXd before = eq.normal_rhs;
    size_t block_index = 0;
    for (const std::vector<ConstraintBlock>* blocks : {&vertical, &lateral}) {
      for (const ConstraintBlock& block : *blocks) {
        SubtractBindingProduct(block, eq.normal_rhs, models, input);
        const int count = appended[block_index++];
        if (logger != nullptr && count > 0)
          logger->Log(LogLevel::debug, "DEBUG", "Added {} triplets to B matrix from this binding", count);
      }
    }
    if (logger != nullptr) {
      logger->Log(LogLevel::debug, "DEBUG", "RHS modified by B\u00b7M_old term: total_abs_change={:.4e}",
                  (eq.normal_rhs - before).cwiseAbs().sum());
      long long triplets = 0;
      for (int count : appended) triplets += count;
      if (triplets > 0) logger->Log(LogLevel::debug, "DEBUG", "Building B matrix with {} triplets", triplets);
    }
  }

  if (logger != nullptr) LogStatistics(eq.gcg_matrix, eq.normal_rhs, logger);
  eq.assembly_seconds = Seconds(start);
  if (logger != nullptr) {
    logger->Log(LogLevel::debug, "DEBUG", "  Matrix assembly time: {:.3f} s (sparse, nnz: {})", eq.assembly_seconds,
                WholeEntryCount(eq));
  }
  return eq;
}

std::string FormatVectorHead(const Eigen::VectorXd& values) {
  std::string text = "[";
  const Eigen::Index shown = std::min<Eigen::Index>(values.size(), 10);
  for (Eigen::Index i = 0; i < shown; ++i) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", values(i));
    if (i > 0) text += ' ';
    text += buffer;
  }
  if (values.size() > 10) text += " ...";
  return text + "]";
}

std::vector<int> ActiveTypeBlockIndices(const std::vector<ParameterTypeBlock>& blocks) {
  std::vector<int> active;
  for (size_t g = 0; g < blocks.size(); ++g)
    if (!blocks[g].indices.empty()) active.push_back(static_cast<int>(g));
  if (active.empty())
    for (size_t g = 0; g < blocks.size(); ++g) active.push_back(static_cast<int>(g));
  return active;
}

}  // namespace inversion
