// SuiteSparse UMFPACK backend: unsymmetric multifrontal LU with partial pivoting and iterative refinement.
#include <suitesparse/umfpack.h>

#include <new>

#include "engine/inversion/solver/sparse_factorization.h"

namespace inversion {
namespace {

// Owns two UMFPACK handles and the matrix they were computed from; a null handle means that stage
// is not available. Copying is deleted because two objects would free the same handles.
class UmfpackFactorization final : public SparseFactorization {
 public:
  UmfpackFactorization() { umfpack_di_defaults(control_); }
  ~UmfpackFactorization() override { Release(); }
  UmfpackFactorization(const UmfpackFactorization&) = delete;
  UmfpackFactorization& operator=(const UmfpackFactorization&) = delete;

  bool Analyze(const Eigen::SparseMatrix<double>& pattern) override {
    // The old handles go before the shape check, so after a non-square pattern Factorize and Solve
    // return false.
    Release();
    if (pattern.rows() != pattern.cols()) return false;
    matrix_ = pattern;
    // UMFPACK reads bare column pointers, row indices and values, and cannot skip the gaps an
    // uncompressed Eigen matrix may have between columns.
    matrix_.makeCompressed();
    return Symbolic();
  }

  bool Factorize(const Eigen::SparseMatrix<double>& matrix) override {
    // Dropped before the checks, so a rejected matrix also ends the earlier factorization and
    // Solve cannot answer for an older matrix.
    FreeNumeric();
    if (symbolic_ == nullptr || matrix.rows() != matrix_.rows() || matrix.cols() != matrix_.cols()) return false;
    // The refinement steps of the solve read the matrix, so the factorized matrix is kept.
    matrix_ = matrix;
    matrix_.makeCompressed();
    int status = Numeric();
    if (status == UMFPACK_ERROR_different_pattern) {
      // A pattern other than the analysed one: analyse this one, as UMFPACK needs the exact pattern.
      if (!Symbolic()) return false;
      status = Numeric();
    }
    // UMFPACK reports singularity as a warning and still hands out a numeric object; freeing it
    // here lets the null test below stand for failure.
    if (status != UMFPACK_OK) FreeNumeric();  // a singular matrix also counts as a failure
    return numeric_ != nullptr;
  }

  bool Solve(const Eigen::VectorXd& rhs, Eigen::VectorXd& solution) override {
    if (numeric_ == nullptr || rhs.size() != matrix_.rows()) return false;
    // Solving into a local vector leaves the caller's solution unchanged when the solve fails.
    Eigen::VectorXd x(rhs.size());
    const int status = umfpack_di_solve(UMFPACK_A, matrix_.outerIndexPtr(), matrix_.innerIndexPtr(), matrix_.valuePtr(),
                                        x.data(), rhs.data(), numeric_, control_, info_);
    ThrowOnOutOfMemory(status);
    if (status != UMFPACK_OK) return false;
    solution = std::move(x);
    return true;
  }

 private:
  bool Symbolic() {
    if (symbolic_ != nullptr) umfpack_di_free_symbolic(&symbolic_);
    const int n = static_cast<int>(matrix_.rows());
    // The values go in with the pattern because UMFPACK may use them to choose its ordering and
    // pivoting strategy.
    const int status = umfpack_di_symbolic(n, n, matrix_.outerIndexPtr(), matrix_.innerIndexPtr(), matrix_.valuePtr(),
                                           &symbolic_, control_, info_);
    ThrowOnOutOfMemory(status);
    if (status != UMFPACK_OK && symbolic_ != nullptr) umfpack_di_free_symbolic(&symbolic_);
    return status == UMFPACK_OK;
  }

  // Overwrites numeric_, so any earlier object must be freed first; Factorize does so on entry,
  // and a pattern mismatch produces no object before the second try.
  int Numeric() {
    const int status = umfpack_di_numeric(matrix_.outerIndexPtr(), matrix_.innerIndexPtr(), matrix_.valuePtr(),
                                          symbolic_, &numeric_, control_, info_);
    ThrowOnOutOfMemory(status);
    return status;
  }

  void FreeNumeric() {
    // The UMFPACK free call also sets the handle to null, so a repeated release does nothing.
    if (numeric_ != nullptr) umfpack_di_free_numeric(&numeric_);
  }

  void Release() {
    FreeNumeric();
    if (symbolic_ != nullptr) umfpack_di_free_symbolic(&symbolic_);
  }

  static void ThrowOnOutOfMemory(int status) {
    if (status == UMFPACK_ERROR_out_of_memory) throw std::bad_alloc();
  }

  double control_[UMFPACK_CONTROL];
  double info_[UMFPACK_INFO];
  void* symbolic_ = nullptr;
  void* numeric_ = nullptr;
  // Holds the analysed pattern after Analyze and the factorized matrix after Factorize; its size
  // is the one later matrices and right-hand sides must match.
  Eigen::SparseMatrix<double> matrix_;
};

}  // namespace

std::unique_ptr<SparseFactorization> MakeUmfpackFactorization() { return std::make_unique<UmfpackFactorization>(); }

}  // namespace inversion
