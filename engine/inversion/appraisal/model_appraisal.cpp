/*
 * Takes the finished models of an inversion through uncertainty, depth of investigation and data
 * fit, then puts models and positions back in job order. RunModelAppraisal first moves the models
 * into the job, because the steps read and write them there. The two optional steps share one
 * Appraisal, which keeps the forward result with derivatives so that a pass made for the
 * uncertainty can serve the DOI too. The DOI takes its Jacobian either from the models' own
 * layering or from a pass on the DOI grid; the IP part reuses whichever the resistivity part
 * chose. Failures in the optional steps mostly end as log messages and leave the models in place.
 */
#include "engine/inversion/appraisal/model_appraisal.h"

#include <exception>
#include <limits>
#include <stdexcept>
#include <string_view>

#include "engine/forward/pass/forward_counters.h"
#include "engine/input/parameter_types.h"
#include "engine/inversion/appraisal/data_fit.h"
#include "engine/inversion/appraisal/doi_models.h"
#include "engine/inversion/appraisal/doi_profile.h"
#include "engine/inversion/appraisal/model_uncertainty.h"
#include "engine/inversion/constraints/constraint_system.h"
#include "engine/inversion/lateral/lateral_setup.h"
#include "engine/inversion/parameter_layout.h"
#include "engine/logging/simple_logger.h"

namespace inversion {
namespace {

// A null logger drops the message, so the steps log without checking. The arguments are still
// evaluated at the call.
template <class... Args>
void Log(const InversionJob& job, LogLevel level, const char* tag, std::string_view format, const Args&... args) {
  if (job.logger != nullptr) job.logger->Log(level, tag, format, args...);
}

// State shared by the steps of one appraisal.
struct Appraisal {
  // The references must outlive the appraisal; steps write their output through job while reading
  // the models from it.
  InversionJob& job;
  const EngineSettings& settings;
  const std::vector<ParameterLayoutEntry>& layout;
  const ObservedData& observed;
  // Only handed in from outside, never refilled here. When set, it takes precedence over
  // final_forward for the DOI on the models' own layering.
  std::optional<ForwardPassResult> doi_cache;
  std::optional<ForwardPassResult> final_forward;  // made on first need, shared by uncertainty and DOI

  // The forward result with derivatives of the final models; none (and nothing kept, so a later
  // request tries again) when it carries no Jacobian rows.
  const ForwardPassResult* FinalForward() {
    if (!final_forward) {
      ForwardPassResult result = RunForwardPass(
          job.input, job.results.models, layout, settings, observed,
          {.with_derivatives = true, .record_model_predictions = false, .store_dataset_predictions = false},
          job.logger);
      // The first dataset decides for the whole pass: without Jacobian rows there, the result is
      // dropped and callers get null.
      if (result.datasets.empty() || result.datasets.front().jacobian.rows() == 0) return nullptr;
      final_forward = std::move(result);
    }
    // The pointer leads into this object: it stays valid as long as the appraisal lives, since a
    // filled final_forward is not replaced.
    return &*final_forward;
  }

  // The Jacobian on the models' own layering: the last iteration's, else the final one.
  const ForwardPassResult* OwnLayeringForward() { return doi_cache ? &*doi_cache : FinalForward(); }

  // Thickness list of every position on its own layering: the final model's, else its start model's.
  std::vector<std::vector<double>> OwnThicknesses() const {
    std::vector<std::vector<double>> lists;
    lists.reserve(job.input.Model_position.size());
    for (std::size_t p = 0; p < job.input.Model_position.size(); ++p) {
      // An empty thk counts as no layering of its own, just like a position beyond the end of the
      // models.
      const bool own = p < job.results.models.size() && !job.results.models[p].thk.empty();
      lists.push_back(own ? job.results.models[p].thk : job.input.Model_position[p].Model_start.Thk);
    }
    return lists;
  }

  // on_layout must be the layout that result was computed with, because the columns of a block
  // depend on the layer count. A type missing from the layout is passed on as a null block.
  std::vector<double> Sensitivities(const ForwardPassResult& result, std::int32_t type,
                                    const std::vector<ParameterLayoutEntry>& on_layout) const {
    const std::optional<ParameterLayoutEntry> block = FindParameterBlock(type, on_layout);
    return SumLayerSensitivities(result, block ? &*block : nullptr, job.input, settings.LogData, observed, job.logger);
  }
};

// The Jacobian of the final models re-discretised onto the DOI grid, with the grid and its layout.
struct RegriddedForward {
  bool has_models = false;          // there was a position to re-discretise
  std::vector<double> thicknesses;  // the grid's finite layers; empty without a grid
  std::vector<ParameterLayoutEntry> layout;
  std::optional<ForwardPassResult> result;
};

// Leaves three states for the callers: no models (has_models false), models on a grid without
// finite layers (thicknesses empty, no pass made), or a grid with its forward result.
RegriddedForward ForwardOnDoiGrid(Appraisal& a) {
  InversionJob& job = a.job;
  RegriddedForward regridded;
  const std::vector<LayerModel> layered =
      BuildDoiModels(job.input, job.results.models, a.settings.DOINlayer, a.settings.DOIdepthMax);
  if (layered.empty()) return regridded;
  regridded.has_models = true;
  // The first model's list stands for the whole grid; callers copy it to every position.
  regridded.thicknesses = layered.front().thickness;
  // Without a finite grid layer there is no DOI to find; the forward pass would be wasted.
  if (regridded.thicknesses.empty()) return regridded;
  std::vector<InversionModel> models;
  models.reserve(layered.size());
  for (std::size_t p = 0; p < layered.size(); ++p) {
    InversionModel model;
    model.res = layered[p].resistivity;
    model.thk = layered[p].thickness;
    model.ip_cha = layered[p].ip_cha;
    model.ip_tau = layered[p].ip_tau;
    model.ip_pow = layered[p].ip_pow;
    // The inverted geometry stays that of the final model.
    if (p < job.results.models.size()) {
      model.tx_height = job.results.models[p].tx_height;
      model.rxtx_dist = job.results.models[p].rxtx_dist;
    }
    models.push_back(std::move(model));
  }
  // The run's own layout describes the models' original layer count, so the columns of the new
  // Jacobian need a layout built for DOINlayer. With 30 layers a position has 30 sensitivities per
  // type and must have 29 thicknesses.
  regridded.layout = BuildParameterLayout(a.settings, a.settings.DOINlayer, job.config.active_types);
  regridded.result = RunForwardPass(
      job.input, models, regridded.layout, a.settings, a.observed,
      {.with_derivatives = true, .record_model_predictions = false, .store_dataset_predictions = false}, job.logger);
  return regridded;
}

void ModelUncertaintyStep(Appraisal& a) {
  InversionJob& job = a.job;
  Log(job, LogLevel::info, nullptr, "\nCalculating model parameter uncertainties...");
  // Any failure here only skips the uncertainties: the inversion result stays complete.
  try {
    const ForwardPassResult* forward = a.FinalForward();
    if (forward == nullptr) {
      Log(job, LogLevel::warn, "WARN ", "Model uncertainty analysis skipped: unable to assemble final Jacobian.");
      return;
    }
    // n is the number of parameters per position. The Jacobian puts parameter c of position p in
    // column p * n + c, and the constraint matrix must use the same numbering and size.
    const std::int32_t n = ParameterCount(a.layout);
    const Eigen::SparseMatrix<double> jacobian = AssembleFinalJacobian(*forward, job.input, a.observed, n);
    const ConstraintSystem constraints =
        BuildConstraintSystem(job.input, job.results.models, a.layout, job.config.active_types, n, job.state.sci_active,
                              job.state.sci_neighbours, a.settings);
    const std::vector<double> factors =
        ComputeModelUncertainty(jacobian, a.observed.weight, constraints.matrix, constraints.prior_weights, job.logger);
    // Cuts the flat list into one run of n factors per model: with n = 5, model 2 takes factors 10
    // to 14 and needs at least 15 in the list. An empty list, as returned on failure, assigns
    // nothing.
    for (std::size_t i = 0; i < job.results.models.size() && (i + 1) * n <= factors.size(); ++i) {
      const auto first = factors.begin() + static_cast<std::ptrdiff_t>(i * n);
      job.results.models[i].uncertainty.assign(first, first + n);
    }
    Log(job, LogLevel::info, nullptr, "Model uncertainty analysis complete.");
  } catch (const std::exception& error) {
    // Unlike the DOI stage, this also absorbs std::logic_error.
    Log(job, LogLevel::warn, "WARN ", "Model uncertainty analysis skipped: {}", error.what());
  }
}

void IpDoiStep(Appraisal& a, RegriddedForward& regridded) {
  InversionJob& job = a.job;
  const ForwardPassResult* forward = nullptr;
  const std::vector<ParameterLayoutEntry>* on_layout = &a.layout;
  std::vector<std::vector<double>> thicknesses;
  // The choice of Jacobian, layout and thicknesses must stay together, as a mix would pair columns
  // with the wrong layers. Without regridded models the step falls back to the models' own
  // layering.
  if (!a.settings.DOIreUseG && regridded.has_models) {
    if (regridded.thicknesses.empty()) return;
    forward = regridded.result ? &*regridded.result : nullptr;
    on_layout = &regridded.layout;
    thicknesses.assign(job.input.Model_position.size(), regridded.thicknesses);
  } else {
    forward = a.OwnLayeringForward();
    thicknesses = a.OwnThicknesses();
  }
  const std::int32_t ip_types[] = {IP_Cha, IP_Tau, IP_Pow};
  bool blocks = true;
  // The three IP types stand or fall together: one missing block skips the whole step.
  for (std::int32_t type : ip_types) blocks = blocks && FindParameterBlock(type, *on_layout).has_value();
  if (forward == nullptr || !blocks) {
    Log(job, LogLevel::warn, "WARN ", "DOI IP calculation skipped: no Jacobian available.");
    return;
  }
  if (thicknesses.empty() || thicknesses.front().empty()) return;
  for (std::int32_t type : ip_types) {
    const std::vector<double> s = a.Sensitivities(*forward, type, *on_layout);
    if (s.empty()) continue;
    // The threshold is a share of the total. Sensitivities 6, 3, 1 from the top accumulate from
    // below to 0.1, 0.4 and 1.0, so a threshold of 0.2 is reached in the middle layer.
    const std::vector<double> doi = ComputeIpDoi(s, thicknesses, a.settings.DOIthreshold_IP, job.logger);
    for (std::size_t p = 0; p < doi.size() && p < job.input.Model_position.size(); ++p) {
      ModelPositionRecord& position = job.input.Model_position[p];
      (type == IP_Cha ? position.DOI_IP_Cha : type == IP_Tau ? position.DOI_IP_Tau : position.DOI_IP_Pow) = doi[p];
    }
  }
  Log(job, LogLevel::info, nullptr, "DOI IP calculation complete (threshold_rel={}).", a.settings.DOIthreshold_IP);
}

void DepthOfInvestigationStep(Appraisal& a) {
  InversionJob& job = a.job;
  const double started = SteadySeconds();
  Log(job, LogLevel::info, nullptr, "\nCalculating Depth of Investigation (DOI)...");
  std::vector<double> sensitivities;
  std::vector<std::vector<double>> thicknesses;
  // Declared outside the branch so that the IP step below can use the same grid pass. It stays
  // empty under DOIreUseG.
  RegriddedForward regridded;
  if (a.settings.DOIreUseG) {
    Log(job, LogLevel::info, nullptr, "DOI based on: cached G-matrix from final iteration ({} layers)",
        job.input.N_Layer);
    const ForwardPassResult* forward = a.OwnLayeringForward();
    if (forward == nullptr) {
      Log(job, LogLevel::warn, "WARN ",
          "DOI calculation skipped: cached Jacobian unavailable (no forward pass with derivatives).");
    } else {
      sensitivities = a.Sensitivities(*forward, Res, a.layout);
      thicknesses = a.OwnThicknesses();
    }
  } else {
    Log(job, LogLevel::info, nullptr,
        "DOI calculation based on: Re-discretize models, Discretization depth: {}, Nlayer: {}", a.settings.DOIdepthMax,
        a.settings.DOINlayer);
    regridded = ForwardOnDoiGrid(a);
    if (regridded.result) sensitivities = a.Sensitivities(*regridded.result, Res, regridded.layout);
    // Without a grid these are empty lists, which the thickness count below turns into a skipped
    // calculation.
    thicknesses.assign(job.input.Model_position.size(), regridded.thicknesses);
  }
  const std::size_t thickness_count = thicknesses.empty() ? 0 : thicknesses.front().size();
  if (sensitivities.empty() || thickness_count == 0) {
    Log(job, LogLevel::error, "ERROR",
        "DOI calculation skipped: missing sensitivity columns or thickness (cols={}, thickness={}).",
        sensitivities.size(), thickness_count);
  } else {
    // Here the threshold is compared with the accumulated sum itself: 6, 3, 1 from the top gives
    // 1, 4, 10 from below, and a threshold of 2 is reached in the middle layer.
    const std::vector<double> doi = ComputeDoi(sensitivities, thicknesses, a.settings.DOIthreshold, job.logger);
    for (std::size_t p = 0; p < doi.size() && p < job.input.Model_position.size(); ++p) {
      job.input.Model_position[p].DOI = doi[p];
    }
    Log(job, LogLevel::info, nullptr, "DOI calculation time    : {:.1f} s", SteadySeconds() - started);
  }
  // Runs even when the resistivity DOI above was skipped, since IpDoiStep makes its own checks.
  if (job.input.IP_model) {
    const std::int32_t ip_types[] = {IP_Cha, IP_Tau, IP_Pow};
    bool in_layout = true;
    for (std::int32_t type : ip_types) in_layout = in_layout && FindParameterBlock(type, a.layout).has_value();
    if (in_layout) IpDoiStep(a, regridded);
  }
}

}  // namespace

void RunModelAppraisal(InversionJob& job, std::vector<InversionModel> final_models, const IterationRecord& last_record,
                       std::optional<ForwardPassResult> doi_cache, const std::vector<ParameterLayoutEntry>& layout,
                       const ObservedData& observed) {
  const EngineSettings& settings = job.config.settings;
  // Must come before the steps: the forward passes, the constraints and the thickness lists read
  // job.results.models.
  job.results.models = std::move(final_models);
  job.results.final_record = last_record;
  {
    Appraisal appraisal{job, settings, layout, observed, std::move(doi_cache), std::nullopt};
    if (settings.ModelAnalysis) ModelUncertaintyStep(appraisal);
    if (settings.DOIcalc) {
      // A failing DOI stage costs the DOI, never the finished inversion.
      try {
        // std::logic_error derives from std::exception, so its handler has to come first to let
        // such errors leave the function.
        DepthOfInvestigationStep(appraisal);
      } catch (const std::logic_error&) {
        throw;  // a fault of the engine itself is never a missing DOI
      } catch (const std::exception& error) {
        Log(job, LogLevel::warn, "WARN ", "DOI calculation failed, the result has no DOI: {}", error.what());
        // Clears values already stored as well: if the IP part throws after DOI was written, the
        // four depths still all end as NaN.
        for (ModelPositionRecord& position : job.input.Model_position) {
          position.DOI = position.DOI_IP_Cha = position.DOI_IP_Tau = position.DOI_IP_Pow =
              std::numeric_limits<double>::quiet_NaN();
        }
      }
    }
  }  // the final forward result and the DOI cache are released here
  for (ModelPositionRecord& position : job.input.Model_position) {
    position.DataFit = ComputeDataFit(position, settings.LogData);
  }
  // Models first: the position restore clears sci_active, which both test.
  PermuteInversionModels(job, job.results.models);
  // The steps above pair models, positions and observed data by index, so the order is restored
  // only after them.
  ReorderJobPositions(job);
  Log(job, LogLevel::info, nullptr, "");
  Log(job, LogLevel::info, nullptr, "Inversion job complete.");
}

}  // namespace inversion
