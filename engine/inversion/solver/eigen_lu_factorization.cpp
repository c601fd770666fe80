// Eigen SparseLU backend with COLAMD column ordering.
#include <Eigen/SparseLU>

#include "engine/inversion/solver/sparse_factorization.h"

namespace inversion {
namespace {

// The two flags enforce the order Analyze, Factorize, Solve. A call clears the flags of the
// results it replaces before it does any work, so after a failed step the later ones refuse
// instead of using an old factor.
class EigenLuFactorization final : public SparseFactorization {
 public:
  bool Analyze(const Eigen::SparseMatrix<double>& pattern) override {
    factorized_ = false;
    analysed_ = false;
    if (pattern.rows() != pattern.cols()) return false;
    lu_.analyzePattern(pattern);
    n_ = pattern.rows();
    analysed_ = true;  // the analysis has no failure outcome of its own
    return true;
  }

  bool Factorize(const Eigen::SparseMatrix<double>& matrix) override {
    factorized_ = false;
    // Only the size is compared with the analysis; keeping the entries inside the analysed pattern
    // is up to the caller.
    if (!analysed_ || matrix.rows() != n_ || matrix.cols() != n_) return false;
    lu_.factorize(matrix);
    factorized_ = lu_.info() == Eigen::Success;
    return factorized_;
  }

  bool Solve(const Eigen::VectorXd& rhs, Eigen::VectorXd& solution) override {
    if (!factorized_ || rhs.size() != n_) return false;
    // Solved into a local, so solution keeps its old content when the solve fails.
    Eigen::VectorXd x = lu_.solve(rhs);
    if (lu_.info() != Eigen::Success) return false;
    solution = std::move(x);
    return true;
  }

 private:
  Eigen::SparseLU<Eigen::SparseMatrix<double>, Eigen::COLAMDOrdering<int>> lu_;
  Eigen::Index n_ = 0;
  bool analysed_ = false;
  bool factorized_ = false;
};

}  // namespace

std::unique_ptr<SparseFactorization> MakeEigenLuFactorization() { return std::make_unique<EigenLuFactorization>(); }

}  // namespace inversion
