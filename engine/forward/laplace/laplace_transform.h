// The J1 Hankel transform of the layered-earth dipole kernel in the Laplace domain, brought to time
// by Gaver-Stehfest: for the workspace's current time t it tabulates, on the radius grid
// r_d = r0 q^d (q = 10^(1/nDec)) that covers [RLo, RHi],
//   F(r_d, t) = L^-1[ H(s) / s^p * integral lambda R(lambda, s) e^(lambda (zTx + zRx)) J1(lambda r_d) d lambda ],
// R the transverse-electric reflection coefficient of the layered earth, H the receiver low-pass
// product and p the power of the response kind (the step response divides by s). The lagged
// convolution evaluates each kernel once per wavenumber and Stehfest term for all radii. The
// derivative twin also tabulates dF/dsigma_j for every layer by reverse differentiation of the
// layer recursion.
#pragma once

#include <string>

#include "engine/forward/laplace/laplace_records.h"
#include "engine/forward/laplace/laplace_workspace.h"

namespace inversion {

inline constexpr int kStepResponse = 0;     // divides by s
inline constexpr int kImpulseResponse = 1;  // leaves the sum
inline constexpr int kRampResponse = 2;     // divides by s^2

struct LaplaceFieldContext {
  const LaplaceEarthModel* model = nullptr;
  LaplaceWorkspace* workspace = nullptr;
  double sourceX = 0.0, sourceY = 0.0, sourceZ = 0.0;
  double receiverX = 0.0, receiverY = 0.0, receiverZ = 0.0;
  int fieldComponent = kVerticalField;
  int responseKind = kStepResponse;
};

// Status codes of the transform.
inline constexpr int kFirstGridClamped = 1;
inline constexpr int kLastGridClamped = 2;
inline constexpr int kInvalidTermCount = 3;
inline constexpr int kFilterMissing = 4;
inline constexpr int kInvalidDensity = 5;
inline constexpr int kNoRadii = 7;
inline constexpr int kUpperRangeExceeded = 904;
inline constexpr int kLowerRangeExceeded = 905;
inline constexpr int kInsideGround = 906;
inline constexpr int kRadiusRangeReversed = -2;

// Fills the workspace's radius table; returns the status (0 on success; 1 and 2 leave a clamped
// table). The memo returns at once for a repeated t, RLo, RHi and component.
int J1InvLapTrans(const LaplaceFieldContext& context, double rLow, double rHigh);
int J1InvLapTrans_ConductivityDerivatives(const LaplaceFieldContext& context, double rLow, double rHigh);

// The error-stream text of a status ("" for 0, 1 and 2); name is the transform's name.
std::string LaplaceTransformMessage(int status, const char* name, const LaplaceWorkspace& workspace);

void ComputeLaplaceFilterWavenumbers(LaplaceWorkspace& workspace, double firstRadius, double ratio);
void PrepareLaplaceLayerArrays(const LaplaceEarthModel& model, LaplaceWorkspace& workspace);

// K(lambda_k, s) = e^(lambda (zTx + zRx)) R(lambda, s) / lambda for k = first .. first + count' - 1,
// count' = min(count, 131 - first, 128), stored for Stehfest term `term`; returns count' (0 when
// nothing was computed). The twin also stores dK/dsigma_j.
int EvaluateLaplaceLayerKernel(const LaplaceFieldContext& context, double s, int first, int count, int term);
int J1InvLapTransDerivativeKernel(const LaplaceFieldContext& context, double s, int first, int count, int term);

}  // namespace inversion
