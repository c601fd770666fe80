// A program folder whose engine launcher is the stand-in engine of
// fake_orvex.cpp (its path comes from the build).
#pragma once

#include "gui/App_functions/tests/app_test_support.h"

namespace quarvel::testing {

// With an empty engine settings file and an empty work folder run/.
class FakeProgramFolder {
 public:
  FakeProgramFolder() {
    std::filesystem::create_directories(dir_ / "OrvexCode");
    std::filesystem::copy_file(FAKE_ORVEX_PATH, dir_ / "OrvexCode" / "OrvexInversion");
    WriteWholeFile(dir_ / "OrvexCode" / "Orvex_settings_Quarvel.json", "{}");
    std::filesystem::create_directories(dir_ / "run");
  }
  const std::filesystem::path& path() const { return dir_.path(); }
  std::filesystem::path run_folder() const { return dir_ / "run"; }

 private:
  ScratchFolder dir_;
};

}  // namespace quarvel::testing
