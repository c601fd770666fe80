#pragma once
// The result documents of a batch run, built in memory after the job has run. Both start from the JSON objects
// the job reader kept (job root, each position, each dataset) and set their own keys on the copies, so every
// other key comes back as the job file gave it. Write them with WriteJsonDocument.

#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/forward/pass/model_records.h"
#include "engine/input/engine_settings.h"
#include "engine/input/input_model.h"
#include "engine/input/iteration_record.h"

namespace inversion {

// The full layout: {"Inversion_Result": the job root with, per position, "DataFit", "DOI" (and the IP DOIs with
// IP_model), its datasets with "dBdt_Fwr" and a new "Model_result"; at the top the header as read, the settings
// document in force under "Orvex_Settings", "ParTypes_InUse" and the rounded norms of the final iteration.
// Position i pairs with models[i]; a position without a model reports its start model.
nlohmann::json BuildResultJson(const InputModel& input, const std::vector<InversionModel>& models,
                               const EngineSettings& settings, const nlohmann::json& settings_document,
                               const std::optional<IterationRecord>& final_record);

// The minimal layout: the job root with its header and positions rewritten from the records, each position's
// "Model_start" rebuilt from the start model and each dataset gaining "Predicted_dBdt" and "Times".
nlohmann::json BuildMinimalResultJson(const InputModel& input);

// One JSON float per element, in order.
nlohmann::json JsonArrayFromDoubles(const std::vector<double>& values);

// The root-mean-square normalised misfit of a position: the stored fit when it is above 0, otherwise computed
// from the datasets' observed data, predicted response and relative standard deviations (on natural logarithms
// with log_data). 0 when no gate counts.
double PositionDataFit(const ModelPositionRecord& position, bool log_data);

// r(x * scale) * step with r rounding halves away from zero (scale 100, step 0.01 gives hundredths).
double RoundToStep(double x, double scale, double step);

// x rounded half away from zero as a JSON integer; null when x is not finite or outside the 32-bit range.
nlohmann::json RoundedInt32OrNull(double x);

}  // namespace inversion
