// What the damped step hands to the close of the iteration.
#pragma once

#include <string>
#include <vector>

#include "engine/forward/pass/forward_pass.h"
#include "engine/forward/pass/model_records.h"
#include "engine/input/iteration_record.h"

namespace inversion {

struct StepOutcome {
  bool accepted = false;
  bool stop = false;
  std::string stop_reason;
  std::vector<InversionModel> models;
  ForwardPassResult forward;  // predictions of the accepted models (empty datasets: none)
  NormSum data;
  NormSum vertical;
  NormSum lateral;
};

}  // namespace inversion
