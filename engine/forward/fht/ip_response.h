// The layered-earth response kernel of a model with Cole-Cole IP: the kernel of the non-IP roads with
// each layer's conductivity replaced, in every Gaver-Stehfest term, by its sigma(s) from the
// conductivity table of the time. The IP roads run it through the transforms of the non-IP roads.
#pragma once

#include "engine/forward/fht/hankel_transform.h"
#include "engine/forward/fht/ip_conductivity.h"
#include "engine/forward/forward_records.h"

namespace inversion {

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
  KernelSlotTerms slots_;
};

}  // namespace inversion
