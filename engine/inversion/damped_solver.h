// The sparse solves of the damped step's attempts on the equations of one iteration.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <Eigen/Dense>
#include <Eigen/SparseCore>

#include "engine/inversion/loop_state.h"
#include "engine/inversion/normal_equations.h"
#include "engine/inversion/solver/sparse_lu_solver.h"
#include "engine/logging/simple_logger.h"

namespace inversion {

// Factorize and solve: one symbolic analysis of the damped pattern serves every damping level; without it (or
// when a factorization fails) the general normal-equation solve takes over. A backend that reads the lower
// triangle only is analysed on that triangle of the damped pattern. After the analysis the backend keeps the
// normal matrix (CHOLMOD: in the storage it factorizes from) and the equations' own copy is released; each attempt
// then factorizes the kept matrix with its damping diagonal, and the general solve takes the kept matrix back.
// The equations may hold their lower triangle only for a backend that reads no more; the general solve then takes
// the mirrored whole.
class DampedSolver {
 public:
  DampedSolver(int sparse_solver, SimpleLogger* logger, const LoopState& st, NormalEquations& eq);

  // The step at these damping values; none, after an error line, when the solve fails. A step of another size
  // than the equations is a fault of the solver layer and throws std::logic_error.
  std::optional<Eigen::VectorXd> Solve(const std::vector<double>& lambdas, int k, int attempt);

  double solve_seconds() const { return solve_seconds_; }
  int solves() const { return solves_; }

 private:
  // The whole damped matrix for the general solve: from the backend's kept matrix after the analysis, else from
  // the equations, mirrored where only the lower triangle is held.
  Eigen::SparseMatrix<double> Damped(const std::vector<double>& lambdas) const;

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

}  // namespace inversion
