// The layered-earth response kernel of a model with Cole-Cole IP: the kernel of the non-IP roads with
// each layer's conductivity replaced, in every Gaver-Stehfest term, by its sigma(s) from the
// conductivity table of the time.
#pragma once

#include <string_view>

#include "engine/forward/fht/fht_setup.h"
#include "engine/forward/fht/hankel_transform.h"
#include "engine/forward/fht/ip_conductivity.h"

namespace inversion {

// values[i] for lambdas[i], i < count, at the table's time: the circular-loop (2 lambda / a, J1(lambda a)
// for an offset receiver) or segmented-loop (lambda) factor as the set-up says.
void EvaluateCircularIpKernel(const FhtSetup& setup, const IpConductivityTable& table, const double* lambdas, int count,
                              const StehfestTimeTerms& terms, double* values);
void EvaluateSegmentedIpKernel(const FhtSetup& setup, const IpConductivityTable& table, const double* lambdas,
                               int count, const StehfestTimeTerms& terms, double* values);

// The IP response kernel as a transform kernel; the table is refilled when the time changes.
class IpResponseKernel final : public FhtKernel {
 public:
  IpResponseKernel(const FhtKernelParams& params, const EarthModel& model);
  IpResponseKernel(const IpResponseKernel&) = delete;  // the parameters point into the own table
  IpResponseKernel& operator=(const IpResponseKernel&) = delete;
  void Evaluate(const double* lambdas, int count, double t, double* out) override;

 private:
  FhtKernelParams params_;
  const EarthModel* model_;
  StehfestTimeTerms terms_;
  IpConductivityTable table_;
};

// One transform value of the IP kernel at radius r and time t (15 points per decade, batches of 16).
double ComputeCircularLoopTransientIp(FhtForwardWorkspace& workspace, std::string_view ftype, double r,
                                      IpResponseKernel& kernel, double t);

}  // namespace inversion
