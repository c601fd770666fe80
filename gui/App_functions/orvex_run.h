// One run of the Orvex engine for one measuring system and one layered model:
// the job file, the launcher as a child process, and the result read back
// into the system's Model.
#pragma once

#include <filesystem>

#include "gui/App_functions/model_records.h"
#include "gui/App_functions/paths.h"
#include "gui/App_functions/system_class.h"

namespace quarvel {

// The most layers a job may hold (the engine's own limit).
inline constexpr size_t kMaxJobLayers = 128;

// Text of the failure of an engine run.
inline constexpr char kEngineFailure[] = "Fatal error in TEM modeling code Orvex, model Analyze not possible";

// Throws ValueError unless the model has 2 .. kMaxJobLayers resistivities,
// one thickness fewer, every value finite and above 0, and finite
// constraints (none, or one per interface).
void ValidateStartModel(const TrueModClass& model);

// A forward run (RunInv_TF false: the model's response at every gate, sent
// with dB/dt 999, deviation 0.03 and LogData off) or an inversion run (from the model as
// start model, the unmasked gates as data, with DOI). Datasets are LM then
// HM, each only when it has a used gate, and results go back to their moment
// by name. The old result and log files are removed first; only a normal
// exit with status 0 counts as success, anything else prints one "Error ..."
// line and throws std::runtime_error with kEngineFailure, followed on a line
// of its own by the last "[ERROR] ..." line of the engine's log (<job>.log)
// when it has one, with nothing of a result stored.
// Also throws, before any job is written: ValueError for a start model that
// fails ValidateStartModel, a forward run of a moment without gates, an
// inversion without a used gate ("no usable gate") or per-gate arrays of
// different lengths; std::invalid_argument for a real that is not finite.
void Orvex_Fwr_Inv_1mod_LM_HM(SystemClass& TEM_sys, const TrueModClass& StartMod,
                              const std::filesystem::path& Orvex_input_file, bool RunInv_TF,
                              const std::filesystem::path& program_folder = GetProgramFolder());

// fwr.json -> fwr_output.json in the same folder.
std::filesystem::path OrvexOutputPath(const std::filesystem::path& Orvex_input_file);

}  // namespace quarvel
