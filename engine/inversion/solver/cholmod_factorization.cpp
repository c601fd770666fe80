// SuiteSparse CHOLMOD backend: supernodal Cholesky of the lower triangle. A matrix that is not positive definite
// is a failed factorization.
#include <omp.h>
#include <suitesparse/cholmod.h>

#include <new>

#include "engine/inversion/solver/sparse_factorization.h"

namespace inversion {
namespace {

// CHOLMOD's supernodal factorization opens small OpenMP regions with a fixed team size of its own. They run on
// one thread, like its BLAS: on a loaded machine a team waits at every barrier for its slowest member. With
// dynamic adjustment on, a team never outgrows the calling thread's default, here 1; both settings belong to the
// calling thread and are put back afterwards.
class SerialOpenMp {
 public:
  SerialOpenMp() : threads_(omp_get_max_threads()), dynamic_(omp_get_dynamic()) {
    omp_set_num_threads(1);
    omp_set_dynamic(1);
  }
  ~SerialOpenMp() {
    omp_set_dynamic(dynamic_);
    omp_set_num_threads(threads_);
  }
  SerialOpenMp(const SerialOpenMp&) = delete;
  SerialOpenMp& operator=(const SerialOpenMp&) = delete;

 private:
  int threads_;
  int dynamic_;
};

class CholmodFactorization final : public SparseFactorization {
 public:
  CholmodFactorization() {
    cholmod_start(&common_);
    common_.supernodal = CHOLMOD_SUPERNODAL;
    common_.quick_return_if_not_posdef = 1;
    common_.print = 0;  // failures are reported through the return values, not on standard output
  }
  ~CholmodFactorization() override {
    if (factor_ != nullptr) cholmod_free_factor(&factor_, &common_);
    cholmod_finish(&common_);
  }
  CholmodFactorization(const CholmodFactorization&) = delete;
  CholmodFactorization& operator=(const CholmodFactorization&) = delete;

  bool Analyze(const Eigen::SparseMatrix<double>& pattern) override {
    factorized_ = false;
    if (factor_ != nullptr) cholmod_free_factor(&factor_, &common_);
    if (pattern.rows() != pattern.cols()) return false;
    const Eigen::SparseMatrix<double>* a = Compressed(pattern);
    cholmod_sparse view = LowerView(*a);
    const SerialOpenMp serial;
    factor_ = cholmod_analyze(&view, &common_);
    ThrowOnOutOfMemory();
    return factor_ != nullptr && common_.status == CHOLMOD_OK;
  }

  bool Factorize(const Eigen::SparseMatrix<double>& matrix) override {
    factorized_ = false;
    if (factor_ == nullptr || matrix.rows() != matrix.cols() || matrix.rows() != static_cast<Eigen::Index>(factor_->n))
      return false;
    const Eigen::SparseMatrix<double>* a = Compressed(matrix);
    cholmod_sparse view = LowerView(*a);
    const SerialOpenMp serial;
    const int ok = cholmod_factorize(&view, factor_, &common_);
    ThrowOnOutOfMemory();
    factorized_ = ok != 0 && common_.status == CHOLMOD_OK && factor_->minor == factor_->n;
    return factorized_;
  }

  bool Solve(const Eigen::VectorXd& rhs, Eigen::VectorXd& solution) override {
    if (!factorized_ || rhs.size() != static_cast<Eigen::Index>(factor_->n)) return false;
    cholmod_dense b{};
    b.nrow = b.nzmax = b.d = factor_->n;
    b.ncol = 1;
    b.x = const_cast<double*>(rhs.data());
    b.xtype = CHOLMOD_REAL;
    b.dtype = CHOLMOD_DOUBLE;
    const SerialOpenMp serial;
    cholmod_dense* x = cholmod_solve(CHOLMOD_A, factor_, &b, &common_);
    ThrowOnOutOfMemory();
    if (x == nullptr) return false;
    const bool ok = common_.status == CHOLMOD_OK;
    if (ok) solution = Eigen::Map<const Eigen::VectorXd>(static_cast<const double*>(x->x), rhs.size());
    cholmod_free_dense(&x, &common_);
    return ok;
  }

  bool ReadsLowerTriangleOnly() const override { return true; }

 private:
  // CHOLMOD reads the index arrays as they stand, so an uncompressed matrix is compressed into a copy first.
  const Eigen::SparseMatrix<double>* Compressed(const Eigen::SparseMatrix<double>& a) {
    if (a.isCompressed()) return &a;
    compressed_ = a;
    compressed_.makeCompressed();
    return &compressed_;
  }

  static cholmod_sparse LowerView(const Eigen::SparseMatrix<double>& a) {
    cholmod_sparse s{};
    s.nrow = static_cast<size_t>(a.rows());
    s.ncol = static_cast<size_t>(a.cols());
    s.nzmax = static_cast<size_t>(a.nonZeros());
    s.p = const_cast<int*>(a.outerIndexPtr());
    s.i = const_cast<int*>(a.innerIndexPtr());
    s.x = const_cast<double*>(a.valuePtr());
    s.stype = -1;  // symmetric, lower triangle used
    s.itype = CHOLMOD_INT;
    s.xtype = CHOLMOD_REAL;
    s.dtype = CHOLMOD_DOUBLE;
    s.sorted = 1;
    s.packed = 1;
    return s;
  }

  void ThrowOnOutOfMemory() const {
    if (common_.status == CHOLMOD_OUT_OF_MEMORY) throw std::bad_alloc();
  }

  cholmod_common common_{};
  cholmod_factor* factor_ = nullptr;
  bool factorized_ = false;
  Eigen::SparseMatrix<double> compressed_;
};

}  // namespace

std::unique_ptr<SparseFactorization> MakeCholmodFactorization() { return std::make_unique<CholmodFactorization>(); }

}  // namespace inversion
