// The text of the information box: one block of twelve lines per system slot,
// each a 35-character label column and a value.
#pragma once

#include <string>
#include <vector>

#include "gui/App_functions/default_settings.h"
#include "gui/App_functions/system_class.h"

namespace quarvel {

// The block of slot 1 or slot 2 with that slot's stack-time and noise-level
// factors applied.
std::vector<std::string> SystemInfoBlock(const SystemClass& system, int slot, double StackTime_Fac,
                                         double Noise_Level_Fac, const DefaultClass& App_setting);

}  // namespace quarvel
