/*
 * Runs the layered-earth kernel on a per-term conductivity table owned by the object; a new time
 * rebuilds the Stehfest terms, then the table from them, then the slot terms.
 */
#include "engine/forward/fht/ip_response.h"

namespace inversion {
// The model is kept by pointer and read again at a new time, so it must outlive the kernel.
IpResponseKernel::IpResponseKernel(const FhtKernelParams& params, const EarthModel& model)
    : params_(params), model_(&model) {
  params_.termConductivity = table_.sigma.data();
}

void IpResponseKernel::Evaluate(const double* lambdas, int count, double t, double* out) {
  if (terms_.t != t) {
    terms_ = PrepareStehfestTimeTerms(t, params_.cutoffs);
    FillIpConductivityTable(table_, params_.conductivity, params_.layerCount, *model_, terms_);
    PrepareKernelSlotTerms(terms_, params_, slots_);
  }
  EvaluateFhtKernelGrid(lambdas, count, terms_, slots_, out, params_);
}

}  // namespace inversion
