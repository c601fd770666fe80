// The object of one inversion run: its own settings copy, the input model (moved in), the logger (not
// owned), the iteration-log path, the per-type step tables, the lateral-constraint state, and the
// results that the result writers read after RunInversionLoop:
//   models[i].res/thk/ip_*      "Model_result" of position i (empty lists fall back to Model_start)
//   input.Model_position[i]     DataFit, DOI, DOI_IP_*; its DataSet[j].dBdt_Fwr / Times (predictions)
//   final_record                Norm_Data, Norm_PriorCon, Norm_VerticalCon, Norm_LateralCon, Norm_Total
//                               (Data, Priori, Vertical, Lateral, TotalAbs; all 0 when absent)
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include <Eigen/Dense>

#include "engine/forward/pass/model_records.h"
#include "engine/input/engine_settings.h"
#include "engine/input/input_model.h"
#include "engine/input/iteration_record.h"
#include "engine/inversion/lateral/sci_neighbour.h"
#include "engine/logging/simple_logger.h"

namespace inversion {

class InversionJob {
 public:
  // Copies the settings, takes the input model, checks every start model against N_Layer and sets up the
  // lateral constraints. Throws std::runtime_error for N_Layer 0 or a start model of another size (the
  // text names the position). `logger` may be null; an empty path writes no iteration log.
  InversionJob(const EngineSettings& settings, InputModel input, SimpleLogger* logger,
               std::filesystem::path iteration_log_path);
  InversionJob(const InversionJob&) = delete;
  InversionJob& operator=(const InversionJob&) = delete;

  EngineSettings settings;
  InputModel input;
  SimpleLogger* logger = nullptr;
  std::filesystem::path iteration_log_path;
  bool iteration_log_warned = false;
  std::vector<std::int32_t> active_types;
  bool step_tables_ready = false;
  Eigen::VectorXd step_max;
  Eigen::VectorXd step_min;
  Eigen::VectorXd step_max_up;
  Eigen::VectorXd step_max_down;
  Eigen::VectorXd damp_maxdiag_scaling;
  Eigen::VectorXd damp_maxdiag_scaling_max;
  Eigen::VectorXd damp_maxdiag_scaling_up;
  Eigen::VectorXd damp_factor_up;
  Eigen::VectorXi damping_levels;
  bool sci_active = false;
  std::vector<std::int32_t> sci_order;
  std::vector<std::vector<SciNeighbour>> sci_neighbours;
  bool iteration_log_started = false;
  std::vector<InversionModel> models;
  std::optional<IterationRecord> final_record;
};

// Every position with a start model must hold N_Layer resistivities, N_Layer - 1 thicknesses and none or
// N_Layer values of each IP type; N_Layer must be at least 1 and the job must hold a position. Throws
// std::runtime_error naming the position.
void CheckStartModels(const InputModel& input);

}  // namespace inversion
