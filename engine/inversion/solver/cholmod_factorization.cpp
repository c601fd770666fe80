// SuiteSparse CHOLMOD backend: supernodal Cholesky of the lower triangle. A matrix that is not positive definite
// is a failed factorization.
#include <omp.h>
#include <suitesparse/cholmod.h>

#include <algorithm>
#include <new>
#include <vector>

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

// The analysis orders the lower triangle once and keeps the lower triangle of the permuted matrix, A(p,p), in
// storage of its own; its symbolic factorization is that of A(p,p) in natural order, so each factorization reads
// the kept matrix as it stands instead of making two permuted copies of its input, and the solves permute the
// right-hand side and the solution. The factor is the one CHOLMOD makes of the input with that order.
class CholmodFactorization final : public SparseFactorization {
 public:
  CholmodFactorization() {
    cholmod_start(&common_);
    common_.supernodal = CHOLMOD_SUPERNODAL;
    common_.quick_return_if_not_posdef = 1;
    common_.print = 0;  // failures are reported through the return values, not on standard output
  }
  ~CholmodFactorization() override {
    Release();
    cholmod_finish(&common_);
  }
  CholmodFactorization(const CholmodFactorization&) = delete;
  CholmodFactorization& operator=(const CholmodFactorization&) = delete;

  bool Analyze(const Eigen::SparseMatrix<double>& pattern) override {
    factorized_ = false;
    Release();
    if (pattern.rows() != pattern.cols()) return false;
    const Eigen::SparseMatrix<double>* a = Compressed(pattern);
    cholmod_sparse view = LowerView(*a);
    const SerialOpenMp serial;
    cholmod_factor* ordered = cholmod_analyze(&view, &common_);
    const bool ok = ordered != nullptr && common_.status == CHOLMOD_OK;
    if (ok) order_.assign(static_cast<const int*>(ordered->Perm), static_cast<const int*>(ordered->Perm) + ordered->n);
    if (ordered != nullptr) cholmod_free_factor(&ordered, &common_);
    ThrowOnOutOfMemory();
    if (!ok) return false;
    position_.resize(order_.size());
    for (size_t k = 0; k < order_.size(); ++k) position_[static_cast<size_t>(order_[k])] = static_cast<int>(k);

    // A(p,p)' and its transpose: sorted, with the pattern's values (Factorize writes its own).
    cholmod_sparse* upper = cholmod_ptranspose(&view, 1, order_.data(), nullptr, 0, &common_);
    ThrowOnOutOfMemory();
    if (upper == nullptr) return false;
    permuted_ = cholmod_transpose(upper, 1, &common_);
    cholmod_free_sparse(&upper, &common_);
    ThrowOnOutOfMemory();
    if (permuted_ == nullptr) return false;
    const int methods = common_.nmethods;
    const int ordering = common_.method[0].ordering;
    const int postorder = common_.postorder;
    common_.nmethods = 1;
    common_.method[0].ordering = CHOLMOD_NATURAL;
    common_.postorder = 0;
    factor_ = cholmod_analyze(permuted_, &common_);
    common_.nmethods = methods;
    common_.method[0].ordering = ordering;
    common_.postorder = postorder;
    ThrowOnOutOfMemory();
    return factor_ != nullptr && common_.status == CHOLMOD_OK;
  }

  bool Factorize(const Eigen::SparseMatrix<double>& matrix) override {
    factorized_ = false;
    kept_ = false;
    if (factor_ == nullptr || matrix.rows() != matrix.cols() || matrix.rows() != static_cast<Eigen::Index>(factor_->n))
      return false;
    if (!CopyIntoPermuted(*Compressed(matrix), nullptr)) return false;
    return FactorizePermuted();
  }

  bool FactorizeShifted(const Eigen::SparseMatrix<double>& matrix, const DiagonalShift& shift) override {
    factorized_ = false;
    kept_ = false;
    if (factor_ == nullptr || matrix.rows() != matrix.cols() || matrix.rows() != static_cast<Eigen::Index>(factor_->n))
      return false;
    if (shift.added.size() != matrix.rows() || shift.has_added.size() != static_cast<size_t>(matrix.rows()))
      return false;
    if (!CopyIntoPermuted(*Compressed(matrix), &shift)) return false;
    return FactorizePermuted();
  }

  // The kept A(p,p) holds the matrix's entries as a shifted copy writes them (each one plus 0); its diagonal
  // slots take the shift of each attempt, so their unshifted values are kept apart.
  bool Keep(const Eigen::SparseMatrix<double>& matrix) override {
    factorized_ = false;
    kept_ = false;
    if (factor_ == nullptr || matrix.rows() != matrix.cols() || matrix.rows() != static_cast<Eigen::Index>(factor_->n))
      return false;
    const DiagonalShift none{Eigen::VectorXd::Zero(matrix.rows()),
                             std::vector<unsigned char>(static_cast<size_t>(matrix.rows()), 0)};
    std::vector<bool> filled(static_cast<size_t>(static_cast<const int*>(permuted_->p)[permuted_->ncol]), false);
    if (!CopyIntoPermuted(*Compressed(matrix), &none, &filled)) return false;
    Eigen::SparseMatrix<double>().swap(compressed_);
    filled_ = std::move(filled);
    const double* x = static_cast<const double*>(permuted_->x);
    unshifted_diagonal_.assign(order_.size(), 0.0);
    for (size_t k = 0; k < order_.size(); ++k) {
      const int at = DiagonalSlot(static_cast<int>(k));
      if (at >= 0) unshifted_diagonal_[k] = x[at];
    }
    kept_ = true;
    return true;
  }

  bool FactorizeKept(const DiagonalShift& shift) override {
    factorized_ = false;
    const auto n = static_cast<Eigen::Index>(order_.size());
    if (!kept_ || shift.added.size() != n || shift.has_added.size() != order_.size()) return false;
    double* x = static_cast<double*>(permuted_->x);
    for (size_t k = 0; k < order_.size(); ++k) {
      const auto j = static_cast<size_t>(order_[k]);
      const bool shifted = shift.has_added[j] != 0;
      const int at = DiagonalSlot(static_cast<int>(k));
      if (at < 0) {
        if (shifted) return false;
        continue;
      }
      x[at] = unshifted_diagonal_[k] + (shifted ? shift.added[static_cast<Eigen::Index>(j)] : 0.0);
    }
    return FactorizePermuted();
  }

  // The lower triangle of the kept matrix, from A(p,p) and the unshifted diagonal.
  Eigen::SparseMatrix<double> KeptMatrix() const override {
    if (!kept_) return Eigen::SparseMatrix<double>();
    const int* p = static_cast<const int*>(permuted_->p);
    const int* i = static_cast<const int*>(permuted_->i);
    const double* x = static_cast<const double*>(permuted_->x);
    std::vector<Eigen::Triplet<double>> entries;
    for (size_t k = 0; k < order_.size(); ++k) {
      for (int at = p[k]; at < p[k + 1]; ++at) {
        if (!filled_[static_cast<size_t>(at)]) continue;
        const int r = order_[static_cast<size_t>(i[at])];
        const int c = order_[k];
        const double value = i[at] == static_cast<int>(k) ? unshifted_diagonal_[k] : x[at];
        entries.emplace_back(std::max(r, c), std::min(r, c), value);
      }
    }
    const auto n = static_cast<Eigen::Index>(order_.size());
    Eigen::SparseMatrix<double> lower(n, n);
    lower.setFromTriplets(entries.begin(), entries.end());
    return lower;
  }

  bool Solve(const Eigen::VectorXd& rhs, Eigen::VectorXd& solution) override {
    if (!factorized_ || rhs.size() != static_cast<Eigen::Index>(factor_->n)) return false;
    Eigen::VectorXd permuted(rhs.size());
    for (Eigen::Index k = 0; k < rhs.size(); ++k) permuted[k] = rhs[order_[static_cast<size_t>(k)]];
    cholmod_dense b{};
    b.nrow = b.nzmax = b.d = factor_->n;
    b.ncol = 1;
    b.x = permuted.data();
    b.xtype = CHOLMOD_REAL;
    b.dtype = CHOLMOD_DOUBLE;
    const SerialOpenMp serial;
    cholmod_dense* x = cholmod_solve(CHOLMOD_A, factor_, &b, &common_);
    ThrowOnOutOfMemory();
    if (x == nullptr) return false;
    const bool ok = common_.status == CHOLMOD_OK;
    if (ok) {
      const double* values = static_cast<const double*>(x->x);
      solution.resize(rhs.size());
      for (Eigen::Index k = 0; k < rhs.size(); ++k) solution[order_[static_cast<size_t>(k)]] = values[k];
    }
    cholmod_free_dense(&x, &common_);
    return ok;
  }

  bool ReadsLowerTriangleOnly() const override { return true; }

 private:
  bool FactorizePermuted() {
    const SerialOpenMp serial;
    const int ok = cholmod_factorize(permuted_, factor_, &common_);
    ThrowOnOutOfMemory();
    factorized_ = ok != 0 && common_.status == CHOLMOD_OK && factor_->minor == factor_->n;
    return factorized_;
  }

  void Release() {
    if (factor_ != nullptr) cholmod_free_factor(&factor_, &common_);
    if (permuted_ != nullptr) cholmod_free_sparse(&permuted_, &common_);
    order_.clear();
    position_.clear();
    kept_ = false;
    filled_.clear();
    unshifted_diagonal_.clear();
  }

  // The slot of A(p,p)'s diagonal entry (k, k): the first of its sorted lower column; -1 when the pattern lacks it.
  int DiagonalSlot(int k) const {
    const int* p = static_cast<const int*>(permuted_->p);
    const int* i = static_cast<const int*>(permuted_->i);
    return p[k] < p[k + 1] && i[p[k]] == k ? p[k] : -1;
  }

  // Writes the lower triangle of `a` into the kept A(p,p) (entries of the pattern that `a` lacks are 0), plus the
  // shift's diagonal when there is one; false when an entry lies outside the analysed pattern. `filled`, when
  // given, marks the slots that `a` writes.
  bool CopyIntoPermuted(const Eigen::SparseMatrix<double>& a, const DiagonalShift* shift,
                        std::vector<bool>* filled = nullptr) {
    const int* p = static_cast<const int*>(permuted_->p);
    const int* i = static_cast<const int*>(permuted_->i);
    double* x = static_cast<double*>(permuted_->x);
    std::fill(x, x + p[permuted_->ncol], 0.0);
    // The slot of entry (r, c), r >= c, of the input in the kept matrix; null when the pattern lacks it.
    auto slot = [&](Eigen::Index r, Eigen::Index c) -> double* {
      const int row = position_[static_cast<size_t>(r)];
      const int col = position_[static_cast<size_t>(c)];
      const int lower_row = std::max(row, col);
      const int lower_col = std::min(row, col);
      const int* end = i + p[lower_col + 1];
      const int* at = std::lower_bound(i + p[lower_col], end, lower_row);
      return at == end || *at != lower_row ? nullptr : x + (at - i);
    };
    std::vector<unsigned char> shifted;
    if (shift != nullptr) shifted = shift->has_added;
    for (Eigen::Index c = 0; c < a.outerSize(); ++c) {
      for (Eigen::SparseMatrix<double>::InnerIterator it(a, c); it; ++it) {
        if (it.row() < c) continue;
        double* to = slot(it.row(), c);
        if (to == nullptr) return false;
        if (filled != nullptr) (*filled)[static_cast<size_t>(to - x)] = true;
        if (shift == nullptr) {
          *to = it.value();
        } else if (it.row() == c && shifted[static_cast<size_t>(c)]) {
          *to = it.value() + shift->added[c];
          shifted[static_cast<size_t>(c)] = 0;
        } else {
          *to = it.value() + 0.0;
        }
      }
    }
    // Shifted diagonal entries that the input lacks.
    for (size_t j = 0; j < shifted.size(); ++j) {
      if (!shifted[j]) continue;
      const auto c = static_cast<Eigen::Index>(j);
      double* to = slot(c, c);
      if (to == nullptr) return false;
      *to = 0.0 + shift->added[c];
    }
    return true;
  }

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
  cholmod_factor* factor_ = nullptr;    // symbolic (after Analyze) or numeric factor of A(p,p)
  cholmod_sparse* permuted_ = nullptr;  // A(p,p), lower triangle, values of the last Factorize
  std::vector<int> order_;              // p: position k of the permuted matrix is row and column order_[k]
  std::vector<int> position_;           // its inverse
  bool factorized_ = false;
  Eigen::SparseMatrix<double> compressed_;
  bool kept_ = false;                       // A(p,p) holds a kept matrix (Keep)
  std::vector<bool> filled_;                // its slots that the kept matrix stores
  std::vector<double> unshifted_diagonal_;  // per position k: the kept matrix's (k, k), 0 when it stores none
};

}  // namespace

std::unique_ptr<SparseFactorization> MakeCholmodFactorization() { return std::make_unique<CholmodFactorization>(); }

}  // namespace inversion
