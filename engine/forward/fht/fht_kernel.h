// The layered-earth TEM kernel of the FHT solver: for one horizontal wavenumber lambda and one time t,
// the step-off response of the layered earth. The transverse-electric reflection coefficient R0 is
// formed at the 16 real Laplace values s_k = k ln2 / t, filtered by the receiver's first-order
// low-pass filters, brought to time by the Gaver-Stehfest weights and multiplied by the source and
// receiver factor of the abscissa.
#pragma once

#include <array>
#include <vector>

namespace inversion {

inline constexpr int MAX_LAYERS = 128;
inline constexpr int kStehfestTerms = 16;
inline constexpr double kLn2 = 0.6931471805599453;
inline constexpr double kMu0 = 1.256637061435917e-6;
// mu0 / 4 pi formed from kMu0.
inline constexpr double kOutputScale = 9.999999999999998e-8;

// Gaver-Stehfest weights V_1..V_16 (entry k - 1).
const std::array<double, kStehfestTerms>& StehfestWeights();

// J1 by the polynomial approximations of Abramowitz and Stegun 9.4.4 (|x| <= 3) and 9.4.6.
double BesselJ1Approx(double x);

// Product over the positive cut-offs f of 1 / (1 + s / (2 pi f)); non-positive entries are ignored.
double LowPassFactor(double s, const std::vector<double>& cutoffs);

// What the Gaver-Stehfest terms of one time share over every abscissa: s_k = k ln2 / t, beta_k =
// mu0 s_k and the weight -V_k H(s_k) / s_k with the low-pass factor H. Entry k - 1 for term k.
struct StehfestTimeTerms {
  double t = 0.0;
  std::array<double, kStehfestTerms> s{};
  std::array<double, kStehfestTerms> beta{};
  std::array<double, kStehfestTerms> weight{};
};

// The terms of time t (cutoffs may be null: no filter).
StehfestTimeTerms PrepareStehfestTimeTerms(double t, const std::vector<double>* cutoffs);

// Attenuation exp(-2 sum u_j h_j) below which a deeper layer cannot change R0 in double precision.
inline constexpr double kNegligibleAttenuationExponent = 41.44653167389282;  // ln 1e18

// The set-up quantities every kernel reads.
struct FhtKernelParams {
  const double* conductivity = nullptr;  // layerCount values, S/m
  // When set, the conductivity of layer j in Gaver-Stehfest term k (j * 16 + k - 1) in place of
  // conductivity: the Cole-Cole sigma_j(s_k) of an IP model.
  const double* termConductivity = nullptr;
  const double* thickness = nullptr;  // layerCount - 1 values, m
  int layerCount = 0;
  std::array<double, 2> txHeight{0.0, 0.0};
  std::array<double, 2> rxHeight{0.0, 0.0};
  std::array<int, 2> txWeight{1, 0};
  std::array<int, 2> rxWeight{1, 0};
  double loopRadius = 0.0;
  bool centralReceiver = true;  // false: the J1(lambda a) factor is applied
  bool segmented = false;       // true: the factor is lambda alone
  const std::vector<double>* cutoffs = nullptr;
};

// (ln2 / t) * mu0/4pi * height terms * (lambda for a segmented loop, else 2 lambda / a, times
// J1(lambda a) for an offset receiver).
double SourceReceiverFactor(double lambda, double t, const FhtKernelParams& p);

// Gaver-Stehfest terms k = 4b + 1 .. 4b + 4 form block b; the terms of a block share the slot where
// the upward recursion starts, whatever the lane width of the build.
inline constexpr int kStehfestBlockTerms = 4;
inline constexpr int kStehfestBlocks = kStehfestTerms / kStehfestBlockTerms;

// Finds, for each block, the slot where the upward recursion may start with R = 0: the one under the
// first slot where the attenuation of the block's smallest Laplace value, exp(-2 sum u_j h_j), drops
// below the negligible one, or the half-space. Slots: 0 the air, 1..n - 1 the layers above the
// half-space n. Fed slot by slot from the top with the exponents -2 u h of the slot's 16 terms.
class StehfestBlockStarts {
 public:
  explicit StehfestBlockStarts(int layerCount) {
    for (int b = 0; b < kStehfestBlocks; ++b) start_[b] = layerCount;
  }
  // Adds slot j (exponent: its 16 terms, entry k - 1 for term k); a closed block reads nothing.
  void Descend(int j, const double* exponent) {
    if (open_ == 0) return;
    for (int b = 0; b < kStehfestBlocks; ++b) {
      if (!Open(b)) continue;
      exponent_[b] += exponent[b * kStehfestBlockTerms];
      if (exponent_[b] < -kNegligibleAttenuationExponent) {
        start_[b] = j + 1;
        open_ &= ~(1 << b);
      }
    }
  }
  bool Open(int block) const { return (open_ & (1 << block)) != 0; }
  int Start(int block) const { return start_[block]; }
  // The deepest slot whose u values are still needed: the first block has the smallest Laplace
  // values, so it closes last.
  int LastSlot() const { return start_[0]; }

 private:
  int start_[kStehfestBlocks];
  double exponent_[kStehfestBlocks] = {};
  int open_ = (1 << kStehfestBlocks) - 1;
};

// Kernel value at one abscissa; 0 for t <= 0 or no layers.
double LayeredReflectionKernel(double lambda, double t, const FhtKernelParams& p);

// What the layer recursion of one time and one model shares over every abscissa, per slot (0 the
// air, 1..n the layers, the half-space n) and term (entry j * 16 + k - 1): beta_k sigma_j and the
// contrast beta_k (sigma_j - sigma_j+1); and the slot thicknesses (0 in slots 0 and n). Empty for a
// kernel that gives 0 (t <= 0 or a layer count outside 1..MAX_LAYERS).
struct KernelSlotTerms {
  std::vector<double> thickness;
  std::vector<double> betaSigma;
  std::vector<double> contrast;
};

// The slot terms of the time and model (p.termConductivity, when set, gives sigma per term).
void PrepareKernelSlotTerms(const StehfestTimeTerms& terms, const FhtKernelParams& p, KernelSlotTerms& slots);

// values[i] = LayeredReflectionKernel(lambdas[i], terms.t, p) for i < count, with the slot terms of
// terms and p already prepared.
void EvaluateFhtKernelGrid(const double* lambdas, int count, const StehfestTimeTerms& terms,
                           const KernelSlotTerms& slots, double* values, const FhtKernelParams& p);

// values[i] = LayeredReflectionKernel(lambdas[i], terms.t, p) for i < count. The Gaver-Stehfest terms
// run side by side in lanes, every lane with the operations of the scalar recursion.
void EvaluateFhtKernelGrid(const double* lambdas, int count, const StehfestTimeTerms& terms, double* values,
                           const FhtKernelParams& p);

}  // namespace inversion
