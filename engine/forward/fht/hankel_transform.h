// Digital-filter Hankel transforms over the layered-earth kernel.
//
// Notation: c = ln(10) / n for n points per decade. Kernel grid index j has the abscissa
// lambda_j = exp(-c j) / s and output k the radius r_k = s exp(c k), so that lambda_j r_k =
// exp(c (k - j)) and the term of output k and index j uses filter tap k - j. Range transforms put
// their outputs on the grid (s = 1); a single-output transform puts its one output k = 0 at its
// radius (s = r). Every road runs one core: kernel values are evaluated once per grid index, in
// batches over the core block and one at a time in the tails, and reused by every output (lagged
// convolution); a tail ends after the second index in a row whose terms fall below the tolerance
// relative to the running sums (one small index alone may sit at a tap near a zero crossing of the
// filter), or where the filter's taps run out.
#pragma once

#include <string_view>
#include <vector>

#include "engine/forward/fht/fht_kernel.h"
#include "engine/forward/fht/hankel_filter.h"

namespace inversion {

// A kernel with one or more components evaluated at a batch of abscissae.
class FhtKernel {
 public:
  virtual ~FhtKernel() = default;
  virtual int Components() const { return 1; }
  // The leading components whose convergence ends a tail of the transform; the rest ride along with
  // the same truncation.
  virtual int ConvergenceComponents() const { return Components(); }
  // out[c * count + i]: component c at lambdas[i]; count is at most the capacity of the kernel.
  virtual void Evaluate(const double* lambdas, int count, double t, double* out) = 0;
};

// The layered-earth response kernel (one component); the Gaver-Stehfest terms are formed once per time.
class ResponseKernel final : public FhtKernel {
 public:
  explicit ResponseKernel(const FhtKernelParams& params) : params_(params) {}
  void Evaluate(const double* lambdas, int count, double t, double* out) override {
    if (terms_.t != t) {
      terms_ = PrepareStehfestTimeTerms(t, params_.cutoffs);
      PrepareKernelSlotTerms(terms_, params_, slots_);
    }
    EvaluateFhtKernelGrid(lambdas, count, terms_, slots_, out, params_);
  }

 private:
  FhtKernelParams params_;
  StehfestTimeTerms terms_;
  KernelSlotTerms slots_;
};

// Transform output: count radii and count * columnCount values, column after column.
struct FhtResponseBuffer {
  int count = 0;
  int columnCount = 1;
  std::vector<double> abscissae;
  std::vector<double> values;
};

// Transform state of one thread: the filter tables in use and the kernel store. Never shared.
struct FhtForwardWorkspace {
  const HankelFilterTables* tables = nullptr;
  int filterDensity = 0;
  std::vector<double> kernelValues;  // one row of components per grid index the outputs can reach
  std::vector<double> lambdaBatch;
  std::vector<double> kernelBatch;
  std::vector<double> accumulators;
};

// Output radii lie on grid indices kLowestOutputIndex .. kHighestOutputIndex (1e-4 m to 1e10 m at 15
// points per decade); radii outside are moved to the nearest end.
inline constexpr int kLowestOutputIndex = -60;
inline constexpr int kHighestOutputIndex = 150;

// Selects the shared tables of the density (not positive means 15) for the workspace.
const HankelFilterTables& UseFilterDensity(FhtForwardWorkspace& workspace, int density);

// Order-0 ("J0") or order-1 ("J1") transform of every component of the kernel at the given density
// (not positive means 15). rHigh < 0: single mode, one output at rLow; otherwise range mode, outputs
// on the grid from one point below rLow to two above rHigh. lambdaPower 0, 1, 2 or -1 multiplies
// each kernel value by lambda_j to that power. result.values holds component c of output k at
// c * count + k. Throws std::runtime_error("FHT: invalid ftype") for other filter names.
void FHT(FhtForwardWorkspace& workspace, std::string_view ftype, int pointsPerDecade, double rLow, double rHigh,
         FhtKernel& kernel, double t, int lambdaPower, double tolerance, FhtResponseBuffer& result);

// Transform of every component of the kernel at one radius r, 15 points per decade, core block
// evaluated in batches of batchSize; out[c] for component c. "J0" selects the J0 filter, anything
// else J1.
void ComputeCircularLoopTransient(FhtForwardWorkspace& workspace, std::string_view ftype, double r, FhtKernel& kernel,
                                  double t, int batchSize, double* out, double tolerance);

// Transform of every component over the radius range [rLow, rHigh] at the given density (the grid
// of range mode); result.values holds component c of node j at c * count + j.
void ComputeSegmentedLoopTransient(FhtForwardWorkspace& workspace, std::string_view ftype, int density, double rLow,
                                   double rHigh, FhtKernel& kernel, double t, int batchSize, FhtResponseBuffer& result,
                                   double tolerance);

}  // namespace inversion
