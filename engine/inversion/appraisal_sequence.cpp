/*
 * Turns the last state of the iteration loop into the job's results. The working models and the
 * current record go to the job first, because the uncertainty and the depth of investigation read
 * the models from there. Both steps need a forward result with derivatives, which a small holder
 * computes on demand and keeps for sharing until it is released ahead of the data fits. Results
 * are written into the job's models and position records; a step that lacks its inputs leaves its
 * output fields as they were.
 */
#include "engine/inversion/appraisal_sequence.h"

#include <memory>

#include "engine/forward/pass/forward_counters.h"
#include "engine/inversion/appraisal/data_fit.h"
#include "engine/inversion/appraisal/doi_models.h"
#include "engine/inversion/appraisal/doi_profile.h"
#include "engine/inversion/appraisal/model_uncertainty.h"
#include "engine/inversion/constraints/constraint_system.h"
#include "engine/inversion/parameter_layout.h"

namespace inversion {

namespace {

// The job may come without a logger; the three helpers then drop the message, so callers need no
// check of their own.
template <class... Args>
void Info(const InversionJob& job, std::string_view format, const Args&... args) {
  if (job.logger != nullptr) job.logger->Log(LogLevel::info, nullptr, format, args...);
}

template <class... Args>
void Warn(const InversionJob& job, std::string_view format, const Args&... args) {
  if (job.logger != nullptr) job.logger->Log(LogLevel::warn, "WARN ", format, args...);
}

template <class... Args>
void Error(const InversionJob& job, std::string_view format, const Args&... args) {
  if (job.logger != nullptr) job.logger->Log(LogLevel::error, "ERROR", format, args...);
}

// The final models' forward result with derivatives, made on the first request and shared by the
// uncertainty and the DOI; none (and no cache) when the pass yields no Jacobian.
class FinalForward {
 public:
  // Keeps references only, so the job and the loop state must outlive it. The models are read when
  // the pass runs, not here, so job.models must hold the final models before the first Get.
  FinalForward(InversionJob& job, const LoopState& st) : job_(job), st_(st) {}
  // A failed pass is not remembered: result_ stays null and the next call runs the pass again. A
  // returned pointer belongs to this object and dangles after Release.
  const ForwardPassResult* Get() {
    if (!result_) {
      auto r = std::make_unique<ForwardPassResult>(RunForwardPass(job_.input, job_.models, st_.layout, job_.settings,
                                                                  st_.observed, true, false, false, job_.logger));
      if (r->datasets.empty() || r->datasets.front().jacobian.rows() == 0) return nullptr;
      result_ = std::move(r);
    }
    return result_.get();
  }
  void Release() { result_.reset(); }

 private:
  InversionJob& job_;
  const LoopState& st_;
  std::unique_ptr<ForwardPassResult> result_;
};

// Combines the data part and the constraint part, both taken at the final models, into one list of
// factors and cuts that list into P values per model.
void ModelUncertainty(InversionJob& job, const LoopState& st, FinalForward& final_forward) {
  Info(job, "\nCalculating model parameter uncertainties...");
  const ForwardPassResult* forward = final_forward.Get();
  if (forward == nullptr) {
    Warn(job, "Model uncertainty analysis skipped: unable to assemble final Jacobian.");
    return;
  }
  const Eigen::SparseMatrix<double> jacobian = AssembleFinalJacobian(*forward, job.input, st.observed, st.P);
  const ConstraintSystem system = BuildConstraintSystem(job.input, job.models, st.layout, job.active_types, st.P,
                                                        job.sci_active, job.sci_neighbours, job.settings);
  const std::vector<double> factors =
      ComputeModelUncertainty(jacobian, st.observed.weight, system.matrix, system.prior_weights, job.logger);
  const size_t n = static_cast<size_t>(st.P);
  // The bound stops before an incomplete block. With P = 5 and 12 factors, model 0 takes 0 to 4,
  // model 1 takes 5 to 9, and model 2 keeps what it had.
  for (size_t i = 0; i < job.models.size() && i * n + n <= factors.size(); ++i) {
    job.models[i].uncertainty.assign(factors.begin() + static_cast<std::ptrdiff_t>(i * n),
                                     factors.begin() + static_cast<std::ptrdiff_t>(i * n + n));
  }
  Info(job, "Model uncertainty analysis complete.");
}

// Sensitivity basis of the DOI: a forward result with derivatives, its layout and one thickness list.
struct DoiBasis {
  // Not owned through this pointer: it refers to the loop's cache, to the shared final pass or to
  // `own`, and is valid only as long as that source lives. Null means there is no basis.
  const ForwardPassResult* forward = nullptr;
  std::vector<ParameterLayoutEntry> layout;
  std::vector<double> thickness;
  std::unique_ptr<ForwardPassResult> own;  // the pass on the re-discretised models
};

// Takes the loop's cached forward result if there is one and otherwise asks for the shared final
// pass, which may be null, so callers must check basis.forward. The thickness list is that of the
// first model, or of the first start model when the first model has none, and serves for all
// positions.
void ReuseBasis(InversionJob& job, LoopState& st, FinalForward& final_forward, DoiBasis& basis) {
  basis.forward = st.doi_cache ? &*st.doi_cache : final_forward.Get();
  basis.layout = st.layout;
  if (!job.models.empty() && !job.models.front().thk.empty()) {
    basis.thickness = job.models.front().thk;
  } else if (!job.input.Model_position.empty()) {
    basis.thickness = job.input.Model_position.front().Model_start.Thk;
  }
}

// Re-discretises the final models onto the DOI grid and runs their forward pass; false without DOI models.
bool RediscretisedBasis(InversionJob& job, LoopState& st, DoiBasis& basis) {
  const std::vector<LayerModel> grid =
      BuildDoiModels(job.input, job.models, job.settings.DOINlayer, job.settings.DOIdepthMax);
  // Returning before anything is assigned leaves basis.forward null and the thickness empty, which
  // the callers take as no basis.
  if (grid.empty()) return false;
  basis.thickness = grid.front().thickness;
  std::vector<InversionModel> models;
  for (const LayerModel& lm : grid) {
    InversionModel m;
    m.res = lm.resistivity;
    m.thk = lm.thickness;
    m.ip_cha = lm.ip_cha;
    m.ip_tau = lm.ip_tau;
    m.ip_pow = lm.ip_pow;
    models.push_back(std::move(m));
  }
  // The loop's own layout does not fit here: the grid has DOINlayer layers, so block counts and
  // offsets have to be derived for that number before the Jacobian columns can be found.
  basis.layout = BuildParameterLayout(job.settings, job.settings.DOINlayer, job.active_types);
  basis.own = std::make_unique<ForwardPassResult>(
      RunForwardPass(job.input, models, basis.layout, job.settings, st.observed, true, false, false, job.logger));
  basis.forward = basis.own.get();
  return true;
}

// Works in two parts: first the DOI from the resistivity block, then one DOI for each of the three
// IP parameters. The second part sets up its own basis, so a skipped first part does not prevent
// it.
void DepthOfInvestigation(InversionJob& job, LoopState& st, FinalForward& final_forward) {
  const EngineSettings& s = job.settings;
  const double start = SteadySeconds();
  Info(job, "\nCalculating Depth of Investigation (DOI)...");
  const size_t positions = job.input.Model_position.size();
  std::vector<double> sensitivities;
  DoiBasis basis;
  if (s.DOIreUseG) {
    Info(job, "DOI based on: cached G-matrix from final iteration ({} layers)", job.input.N_Layer);
    ReuseBasis(job, st, final_forward, basis);
    if (basis.forward == nullptr) {
      Warn(job, "DOI calculation skipped: cached Jacobian unavailable (no forward pass with derivatives).");
      // Without a forward result the sensitivities stay empty as well, so the check below also
      // logs its error, then with cols=0 and thickness=0.
      basis.thickness.clear();
    }
  } else {
    Info(job, "DOI calculation based on: Re-discretize models, Discretization depth: {}, Nlayer: {}", s.DOIdepthMax,
         s.DOINlayer);
    // The result can be ignored: with no grid, basis.forward stays null, the sensitivities stay
    // empty and the check below reports the skip.
    RediscretisedBasis(job, st, basis);
  }
  if (basis.forward != nullptr) {
    const std::optional<ParameterLayoutEntry> res = FindParameterBlock(Res, basis.layout);
    sensitivities =
        SumLayerSensitivities(*basis.forward, res ? &*res : nullptr, job.input, s.LogData, st.observed, job.logger);
  }
  if (sensitivities.empty() || basis.thickness.empty()) {
    Error(job, "DOI calculation skipped: missing sensitivity columns or thickness (cols={}, thickness={}).",
          sensitivities.size(), basis.thickness.size());
  } else {
    const std::vector<double> doi = ComputeDoi(sensitivities, basis.thickness, positions, s.DOIthreshold, job.logger);
    // Positions beyond the end of a shorter result keep their previous DOI.
    for (size_t i = 0; i < positions && i < doi.size(); ++i) job.input.Model_position[i].DOI = doi[i];
    Info(job, "DOI calculation time    : {:.1f} s", SteadySeconds() - start);
  }

  // The IP part needs all three IP blocks among the inverted parameters; if one is absent from the
  // layout, none of the three is computed.
  if (!job.input.IP_model || !FindParameterBlock(IP_Cha, st.layout) || !FindParameterBlock(IP_Tau, st.layout) ||
      !FindParameterBlock(IP_Pow, st.layout)) {
    return;
  }
  DoiBasis ip;
  // The order of the condition matters: with DOIreUseG the grid pass is not run at all, and
  // without it the cached or shared result is the fallback when no grid can be built.
  if (s.DOIreUseG || !RediscretisedBasis(job, st, ip)) ReuseBasis(job, st, final_forward, ip);
  const std::optional<ParameterLayoutEntry> blocks[] = {FindParameterBlock(IP_Cha, ip.layout),
                                                        FindParameterBlock(IP_Tau, ip.layout),
                                                        FindParameterBlock(IP_Pow, ip.layout)};
  if (ip.forward == nullptr || !blocks[0] || !blocks[1] || !blocks[2]) {
    Warn(job, "DOI IP calculation skipped: no Jacobian available.");
    return;
  }
  if (ip.thickness.empty()) return;
  // Parallel to `blocks`: entry t of one belongs to entry t of the other, so both lists must keep
  // the same order.
  double ModelPositionRecord::*targets[] = {&ModelPositionRecord::DOI_IP_Cha, &ModelPositionRecord::DOI_IP_Tau,
                                            &ModelPositionRecord::DOI_IP_Pow};
  for (int t = 0; t < 3; ++t) {
    const std::vector<double> sens =
        SumLayerSensitivities(*ip.forward, &*blocks[t], job.input, s.LogData, st.observed, job.logger);
    // Skips this parameter only; the remaining ones are still computed.
    if (sens.empty()) continue;
    const std::vector<double> doi = ComputeIpDoi(sens, ip.thickness, positions, s.DOIthreshold_IP, job.logger);
    for (size_t i = 0; i < positions && i < doi.size(); ++i) job.input.Model_position[i].*targets[t] = doi[i];
  }
  Info(job, "DOI IP calculation complete (threshold_rel={}).", s.DOIthreshold_IP);
}

}  // namespace

void RunAppraisalSequence(InversionJob& job, LoopState& st) {
  // Has to come before the steps below, since the final pass, the constraint system and the DOI
  // grid are all built from job.models.
  job.models = st.working;
  job.final_record = st.current;
  FinalForward final_forward(job, st);
  if (job.settings.ModelAnalysis) ModelUncertainty(job, st, final_forward);
  if (job.settings.DOIcalc) DepthOfInvestigation(job, st, final_forward);
  // The two users of the shared pass are done, so its memory is freed before the data fits.
  final_forward.Release();
  for (ModelPositionRecord& p : job.input.Model_position) {
    // A position without data gets a fit of 0 and ComputeDataFit is not called for it.
    p.DataFit = p.DataSet.empty() ? 0.0 : ComputeDataFit(p, job.settings.LogData);
  }
  // Positions stay in job-file order while the lateral set-up runs in LCI mode; SCI runs restore it here.
  Info(job, "");
  Info(job, "Inversion job complete.");
  // Must stay after the DOI step, whose reused basis points into this cache.
  st.doi_cache.reset();
}

}  // namespace inversion
