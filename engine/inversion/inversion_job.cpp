/*
 * Builds the job object of a run and refuses input whose start models do not fit the layer count.
 * The constructor stores input and settings first, then checks the sizes, and only then lets the
 * lateral set-up work on the finished job, so a bad model stops the construction before any
 * constraint is built.
 */
#include "engine/inversion/inversion_job.h"

#include <stdexcept>

#include "engine/inversion/lateral/lateral_setup.h"

namespace inversion {

void CheckStartModels(const InputModel& input) {
  const std::int32_t n = input.N_Layer;
  // This comes first because the thickness count below is n - 1 cast to an unsigned size, which
  // needs n >= 1.
  if (n < 1) throw std::runtime_error("N_Layer must be at least 1 (the job gives " + std::to_string(n) + ").");
  // An empty job would otherwise "succeed" with nothing inverted and an empty result.
  if (input.Model_position.empty()) {
    throw std::runtime_error("The job has no model positions: Model_position must hold at least one position.");
  }
  for (size_t i = 0; i < input.Model_position.size(); ++i) {
    const ModelPositionRecord& p = input.Model_position[i];
    const ModelStartValues& s = p.Model_start;
    const bool has_start =
        !s.Res.empty() || !s.Thk.empty() || !s.IP_Cha.empty() || !s.IP_Tau.empty() || !s.IP_Pow.empty();
    // A position with all five lists empty passes here. One that gives only IP values counts as
    // having a start model and fails with "0 resistivities".
    if (!has_start) continue;
    auto fail = [&](const std::string& what) {
      throw std::runtime_error(
          string_format("Model position {} (line {}, station {}): start model has {}; N_Layer {} "
                        "requires {} resistivities and {} thicknesses.",
                        i, p.LineNum, p.StaNum, what, n, n, n - 1));
    };
    if (s.Res.size() != static_cast<size_t>(n)) fail(std::to_string(s.Res.size()) + " resistivities");
    // Three layers need 3 resistivities and 2 thicknesses; a single layer needs an empty thickness
    // list.
    if (s.Thk.size() != static_cast<size_t>(n - 1)) fail(std::to_string(s.Thk.size()) + " thicknesses");
    const std::pair<const char*, const std::vector<double>*> ip[] = {
        {"IP_Cha", &s.IP_Cha}, {"IP_Tau", &s.IP_Tau}, {"IP_Pow", &s.IP_Pow}};
    for (const auto& [name, values] : ip) {
      if (!values->empty() && values->size() != static_cast<size_t>(n)) {
        fail(std::to_string(values->size()) + " " + name + " values (none or one per layer allowed)");
      }
    }
  }
}

InversionJob::InversionJob(const EngineSettings& settings_in, InputModel input_in, SimpleLogger* logger_in,
                           std::filesystem::path iteration_log_path_in)
    : input(std::move(input_in)), logger(logger_in) {
  config.settings = settings_in;
  config.iteration_log_path = std::move(iteration_log_path_in);
  CheckStartModels(input);
  SetupLateralConstraints(*this);
}

}  // namespace inversion
