#include "engine/forward/fht/ip_response.h"

namespace inversion {
namespace {

void EvaluateIpKernel(const FhtSetup& setup, bool segmented, const IpConductivityTable& table, const double* lambdas,
                      int count, const StehfestTimeTerms& terms, double* values) {
  FhtKernelParams p = KernelParams(setup);
  p.segmented = segmented;
  p.termConductivity = table.sigma.data();
  EvaluateFhtKernelGrid(lambdas, count, terms, values, p);
}

}  // namespace

void EvaluateCircularIpKernel(const FhtSetup& setup, const IpConductivityTable& table, const double* lambdas, int count,
                              const StehfestTimeTerms& terms, double* values) {
  EvaluateIpKernel(setup, false, table, lambdas, count, terms, values);
}

void EvaluateSegmentedIpKernel(const FhtSetup& setup, const IpConductivityTable& table, const double* lambdas,
                               int count, const StehfestTimeTerms& terms, double* values) {
  EvaluateIpKernel(setup, true, table, lambdas, count, terms, values);
}

IpResponseKernel::IpResponseKernel(const FhtKernelParams& params, const EarthModel& model)
    : params_(params), model_(&model) {
  params_.termConductivity = table_.sigma.data();
}

void IpResponseKernel::Evaluate(const double* lambdas, int count, double t, double* out) {
  if (terms_.t != t) {
    terms_ = PrepareStehfestTimeTerms(t, params_.cutoffs);
    FillIpConductivityTable(table_, params_.conductivity, params_.layerCount, *model_, terms_);
  }
  EvaluateFhtKernelGrid(lambdas, count, terms_, out, params_);
}

double ComputeCircularLoopTransientIp(FhtForwardWorkspace& workspace, std::string_view ftype, double r,
                                      IpResponseKernel& kernel, double t) {
  double value = 0.0;
  ComputeCircularLoopTransient(workspace, ftype, r, kernel, t, 16, &value, 1e-4);
  return value;
}

}  // namespace inversion
