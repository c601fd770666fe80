// The catalogue of measuring systems that the window offers: every *.wqs of
// <program folder>/Systems_wqs that loads, gets stack sizes and gate times
// and raises no bad-value warning, in catalogue order.
#pragma once

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "gui/App_functions/default_settings.h"
#include "gui/App_functions/system_class.h"

namespace quarvel {

// Shows a message: Mtype 2 a warning, 3 a critical message after which the
// program ends, anything else information. The window passes its popup
// function; tests pass a recorder.
using PopupSink = std::function<void(const std::string& Mtext, int Mtype)>;

// Thrown after a critical popup when the sink returns: there is no system.
class NoUsableSystem : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Catalogue order: names (without extension, lower-cased) that begin with
// "morvik5" first, then by the lower-cased file name, equal keys in listing
// order. Matches "*.wqs" without regard to case.
std::vector<std::filesystem::path> SystemFileListing(const std::filesystem::path& system_folder);

// Loads the catalogue of <program_folder>/Systems_wqs. Files that fail are
// left out and named together in one warning popup; no file at all, or no
// usable one, gives a critical popup and then NoUsableSystem.
std::vector<SystemClass> load_all_System_wqs(const std::filesystem::path& program_folder,
                                             const StackTimeTable& InstrumentType_StackTime,
                                             const PopupSink& show_popup_message);

}  // namespace quarvel
