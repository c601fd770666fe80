#pragma once

#include <Eigen/Core>
#include <Eigen/SparseCore>

#include <memory>
#include <vector>

namespace inversion {

// A diagonal added to a matrix: added[j] at the columns j with has_added[j] set (0 elsewhere).
struct DiagonalShift {
  Eigen::VectorXd added;
  std::vector<unsigned char> has_added;
};

// One sparse direct factorization of square N x N matrices that share a sparsity pattern.
//
// Contract:
//  - Analyze(pattern) runs the symbolic analysis (ordering, elimination tree, fill) once. A later Analyze replaces it.
//  - Factorize(matrix) computes the numeric factorization of a matrix whose stored entries lie inside the analysed
//    pattern; it may be called any number of times on one analysis, each call replacing the previous factor.
//  - Solve(rhs, solution) solves with the factor of the last successful Factorize; it fails when that call failed
//    or none was made.
//  - Every call reports success or failure and never throws for a numerical or structural failure; only
//    std::bad_alloc escapes.
//  - Matrices are compressed by columns with sorted 32-bit indices. A Cholesky backend reads the lower triangle
//    only (the upper one is taken as its mirror) and fails on a matrix that is not positive definite.
class SparseFactorization {
 public:
  virtual ~SparseFactorization() = default;

  virtual bool Analyze(const Eigen::SparseMatrix<double>& pattern) = 0;
  virtual bool Factorize(const Eigen::SparseMatrix<double>& matrix) = 0;
  // Factorize(matrix + D) for the diagonal D of `shift`, whose entries lie inside the analysed pattern. Each
  // entry is the one the sum of the two matrices holds (an entry without a partner plus 0). The default forms the
  // sum; a backend that copies its input anyway adds D while it copies.
  virtual bool FactorizeShifted(const Eigen::SparseMatrix<double>& matrix, const DiagonalShift& shift);
  // Keeps a copy of `matrix` (entries inside the analysed pattern) for FactorizeKept, so that the caller may
  // release its own; false, keeping nothing, when the backend finds that it does not fit the analysis. A
  // Cholesky backend keeps the lower triangle only, in the storage it factorizes from, which Factorize and
  // FactorizeShifted reuse: after them, nothing is kept.
  virtual bool Keep(const Eigen::SparseMatrix<double>& matrix);
  // FactorizeShifted(kept matrix, shift); false when nothing is kept.
  virtual bool FactorizeKept(const DiagonalShift& shift);
  // The kept matrix as it was handed over, entry for entry (a Cholesky backend: its lower triangle, each value
  // plus 0, so that a zero may lose its sign); empty when nothing is kept.
  virtual Eigen::SparseMatrix<double> KeptMatrix() const;
  virtual bool Solve(const Eigen::VectorXd& rhs, Eigen::VectorXd& solution) = 0;
  // true for a backend that reads the lower triangle only, so that a caller may hand it just that half.
  virtual bool ReadsLowerTriangleOnly() const { return false; }

 private:
  Eigen::SparseMatrix<double> kept_;
  bool has_kept_ = false;
};

// SuiteSparse CHOLMOD, supernodal Cholesky LL' of a symmetric positive definite matrix.
std::unique_ptr<SparseFactorization> MakeCholmodFactorization();
// SuiteSparse UMFPACK, unsymmetric multifrontal LU with partial pivoting.
std::unique_ptr<SparseFactorization> MakeUmfpackFactorization();
// Eigen SparseLU with COLAMD column ordering.
std::unique_ptr<SparseFactorization> MakeEigenLuFactorization();

}  // namespace inversion
