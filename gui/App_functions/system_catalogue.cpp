/*
 * Turns the system folder into a list of ready-to-use systems. The folder is listed and sorted
 * first, then each file goes through the full loading sequence on its own, so the result keeps the
 * sorted order with the failed files left out. Failures are gathered by path and reported together
 * after the loop; an exception leaves the loader only when no system remains.
 */
#include "gui/App_functions/system_catalogue.h"

#include <algorithm>
#include <system_error>

#include <QString>

#include "wqb_reader/file_readers/protocol/warnings.h"

namespace quarvel {

namespace fs = std::filesystem;

namespace {

std::string Lower(const std::string& s) { return QString::fromStdString(s).toLower().toStdString(); }

bool HasWqsExtension(const std::string& name) {
  // The length test comes first because the unsigned subtraction would wrap on a shorter name.
  return name.size() >= 4 && Lower(name.substr(name.size() - 4)) == ".wqs";
}

// Loads one file into a complete entry; throws when it is not usable.
SystemClass LoadSystem(const fs::path& file, const StackTimeTable& table) {
  SystemClass sys;
  sys.wqsFilePath = file;
  bool bad_value = false;
  {
    wqb::protocol::WarningCapture capture;
    if (!fs::is_regular_file(file)) throw std::runtime_error(file.string() + " is not a regular file.");
    sys.load_wqs();
    // Needs the Timing section and SystemName that load_wqs has just filled; the gate times below
    // likewise need its Gate and Tapering sections.
    sys.set_stack_size(table);
    sys.get_gate_times();
    for (const wqb::protocol::Warning& w : capture.warnings()) {
      bad_value = bad_value || wqb::protocol::is_kind_of(w.kind, wqb::protocol::WarningKind::ProtocolValueWarning);
    }
  }
  if (bad_value) throw std::runtime_error(file.string() + " holds values that cannot be read.");
  return sys;
}

}  // namespace

std::vector<fs::path> SystemFileListing(const fs::path& system_folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  // The error_code overloads keep a missing or unreadable folder from throwing: the loop ends and
  // the caller sees an empty list.
  for (fs::directory_iterator it(system_folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (HasWqsExtension(it->path().filename().string())) files.push_back(it->path());
  }
  const auto key = [](const fs::path& p) {
    const std::string name = Lower(p.filename().string());
    const std::string stem = name.substr(0, name.size() - 4);
    // "Morvik5_20x20.wqs" gives {0, "morvik5_20x20.wqs"} and so sorts ahead of "Kelvor2_40x40.wqs"
    // with {1, "kelvor2_40x40.wqs"}.
    return std::pair{stem.starts_with("morvik5") ? 0 : 1, name};
  };
  std::stable_sort(files.begin(), files.end(), [&](const fs::path& a, const fs::path& b) { return key(a) < key(b); });
  return files;
}

std::vector<SystemClass> load_all_System_wqs(const fs::path& program_folder,
                                             const StackTimeTable& InstrumentType_StackTime,
                                             const PopupSink& show_popup_message) {
  const fs::path folder = program_folder / "Systems_wqs";
  const std::vector<fs::path> files = SystemFileListing(folder);
  std::vector<SystemClass> TemSys_list;
  std::vector<std::string> load_error_list;
  if (files.empty()) {
    const std::string text = "No System Protocol files to load in: \n " + folder.string() + "\n\n Program can not run!";
    show_popup_message(text, 3);
    throw NoUsableSystem(text);
  }
  for (const fs::path& file : files) {
    // Caught per file, so one bad file costs only its own entry; push_back runs only after every
    // loading step has succeeded.
    try {
      TemSys_list.push_back(LoadSystem(file, InstrumentType_StackTime));
    } catch (const std::exception&) {
      load_error_list.push_back(file.string());
    }
  }
  if (TemSys_list.empty()) {
    const std::string text =
        "Error reading all System Protocol files in:\n" + folder.string() + "\n\nProgram can not run!";
    show_popup_message(text, 3);
    throw NoUsableSystem(text);
  }
  if (!load_error_list.empty()) {
    std::string text = "Error reading System Protocol file(s):\n";
    for (size_t i = 0; i < load_error_list.size(); ++i) text += (i ? "\n\n" : "") + load_error_list[i];
    text += "\n\nThese System Protocol file(s) are excluded";
    show_popup_message(text, 2);
  }
  return TemSys_list;
}

}  // namespace quarvel
