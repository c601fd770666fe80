// One TEM measuring system as the GUI works with it: the sections of its
// system file, its transmitter moments, nominal stack sizes, stack time and
// tapered gate times, and the results of an analysis in Model. A value:
// copies share nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "gui/App_functions/default_settings.h"
#include "gui/App_functions/model_records.h"
#include "wqb_reader/file_readers/protocol/sections.h"

namespace quarvel {

namespace wqs = wqb::protocol;

class SystemClass {
 public:
  std::string SystemName = "xxx";
  int DOIMaxDepth = 600;  // m, set before each job
  wqs::ProtocolTiming Timing;
  wqs::ProtocolRxTxSpecs RxTxSpecs;
  wqs::ProtocolProcessing Processing;
  wqs::ProtocolGate Gate;
  wqs::ProtocolAux Aux;
  wqs::ProtocolTapering Tapering;
  wqs::ProtocolDesignerSettings ProtocolDesignSettings;  // keeps its defaults
  ModelClass Model;
  std::filesystem::path wqsFilePath;
  double Moment_LM = 0;  // A·m²
  double Moment_HM = 0;
  std::int64_t StackSize_LM_nom = 0;  // transients per stack
  std::int64_t StackSize_HM_nom = 0;
  double StackTime = 0;   // s
  int Inv_ModelNorm = 2;  // 1 blocky (L1), 2 smooth (L2)

  // Reads wqsFilePath (as a version-4.3 file) into the sections, the moments
  // (target current x turns x loop x side x loop y side) and SystemName (the
  // file name without its extension). The reader's warnings reach the
  // caller's sink. Throws what the reader throws, and ValueError when a moment
  // is not finite or not above 0 (no loop size, no turns).
  void load_wqs();

  // Nominal stack sizes: n = round-half-even(stack time / cycle time) cycles
  // of LM_StackSize and HM_StackSize periods. Throws ZeroDivisionError for a
  // cycle time of 0, ValueError when n < 1 or the period arithmetic
  // overflows, and what get_stack_time throws.
  void set_stack_size(const StackTimeTable& Default_InstType_StackTime);

  // The stack time (s) of a trimmed, lower-case system name: the name's
  // second "_" part when that is exactly "talune", else its first part, is
  // looked up by prefix in the table; 60 s when no row matches. Throws
  // std::out_of_range for a name without "_".
  static double get_stack_time(const StackTimeTable& Default_InstType_StackTime, const std::string& sys_name);

  // Tapered gates of both moments (receiver channel A) into Model, in s.
  // Throws what TapGateTimes throws.
  void get_gate_times();
};

}  // namespace quarvel
