// The object of one inversion run, in three parts besides the input model and the logger:
//   config   what the run is asked to do: the settings copy, the iteration-log path, the active types and
//            their step and damping tables; settled when the job is built and the run starts, then only read
//   state    what the run carries along: the step limits and damping levels from one iteration to the next,
//            the iteration log's progress and the SCI order of the positions
//   results  what the result writers read after RunInversionLoop, with the per-position results in `input`:
//     results.models[i]        "Model_result" of position i (empty lists fall back to Model_start)
//     results.final_record     Norm_Data, Norm_PriorCon, Norm_VerticalCon, Norm_LateralCon, Norm_Total
//                              (Data, Priori, Vertical, Lateral, TotalAbs; all 0 when absent)
//     input.Model_position[i]  DataFit, DOI, DOI_IP_*; its DataSet[j].dBdt_Fwr / Times (predictions)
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

// The per-type step and damping settings of a run, one value per active type in active_types order.
struct StepTables {
  Eigen::VectorXd step_min;
  Eigen::VectorXd step_max_up;
  Eigen::VectorXd step_max_down;
  Eigen::VectorXd damp_maxdiag_scaling;
  Eigen::VectorXd damp_maxdiag_scaling_max;
  Eigen::VectorXd damp_maxdiag_scaling_up;
  Eigen::VectorXd damp_factor_up;
};

struct JobConfiguration {
  EngineSettings settings;                   // the job's own copy; the lateral set-up and the IP rules adjust it
  std::filesystem::path iteration_log_path;  // empty: no iteration log
  std::vector<std::int32_t> active_types;    // the inverted types, in inversion order
  bool step_tables_ready = false;            // step_tables and the step control match active_types
  StepTables step_tables;
};

// The step control carried from one iteration to the next, one entry per active type.
struct StepControl {
  Eigen::VectorXd step_max;        // the current step limit
  Eigen::VectorXi damping_levels;  // the damping levels of the last accepted step
};

struct IterationLogProgress {
  bool started = false;  // this run has created the log and written its header
  bool warned = false;   // a failed write has been warned about; cleared by the next write that succeeds
};

struct JobState {
  StepControl step_control;
  IterationLogProgress iteration_log;
  bool sci_active = false;  // the positions of `input` are in SCI order (set by the lateral set-up)
  std::vector<std::int32_t> sci_order;
  std::vector<std::vector<SciNeighbour>> sci_neighbours;
};

struct JobResults {
  std::vector<InversionModel> models;  // one per position, in job-file order after the run
  std::optional<IterationRecord> final_record;
};

class InversionJob {
 public:
  // Copies the settings, takes the input model, checks every start model against N_Layer and sets up the
  // lateral constraints. Throws std::runtime_error for N_Layer 0 or a start model of another size (the
  // text names the position). `logger` may be null; an empty path writes no iteration log.
  InversionJob(const EngineSettings& settings, InputModel input, SimpleLogger* logger,
               std::filesystem::path iteration_log_path);
  InversionJob(const InversionJob&) = delete;
  InversionJob& operator=(const InversionJob&) = delete;

  JobConfiguration config;
  InputModel input;
  SimpleLogger* logger = nullptr;
  JobState state;
  JobResults results;
};

// Every position with a start model must hold N_Layer resistivities, N_Layer - 1 thicknesses and none or
// N_Layer values of each IP type; N_Layer must be at least 1 and the job must hold a position. Throws
// std::runtime_error naming the position.
void CheckStartModels(const InputModel& input);

}  // namespace inversion
