// Sweeps of whole analyses over many earths: every shipped system, both model
// norms, noise-free data, through the GUI core's analysis and the real engine,
// the analyses side by side on the machine's cores.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "gui/App_functions/system_class.h"
#include "gui/App_functions/tests/app_test_support.h"

namespace quarvel::testing {

struct Earth {
  std::vector<double> res, thk;
};

// Layered earths drawn from a fixed seed by our own generator (the same earths
// on every machine): 3- and 4-layer earths, thin conductors and thin resistors
// at depth, saline ground under a cover and resistive covers over good
// conductors, `per_kind` of each.
std::vector<Earth> RandomEarths(std::uint64_t seed, int per_kind);

// A program folder with the built engine and the shipped engine settings, with
// one engine thread per run so that the analyses can go side by side.
class SweepProgramFolder {
 public:
  SweepProgramFolder();
  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  ScratchFolder dir_;
};

// The causes for which an analysis of noise-free data may end above the
// warning level, each still analysed and reported, in the order they are
// looked for.
enum class Limit {
  // The start model's response is not positive at a gate the analysis uses
  // (the first low-moment gates), so few or no positive trial models are found.
  NegativeStartResponse,
  // The true model averaged onto the analysis' fixed layers (conductance kept)
  // already misfits above the warning level, and the analysis ends within a
  // factor 2 of that misfit: a sharp contrast falls between two interfaces.
  TruthOffTheLayers,
  // Neither: the smeared start model leads the inversion into a local minimum
  // (or the analysis ends far above what its layers allow).
  LocalMinimum,
};

struct SweepOutcome {
  std::string name;     // "Pondix3_100x100 over 625/69.3 2.1/90 806.4 (Blocky)"
  std::string failure;  // empty when the analysis ended with a result
  double fit = 0, doi = 0;
  double seconds = 0;  // the analysis' wall time
  // Why an analysis that ended with a result misfits above the warning level:
  // found by forward runs of the truth averaged onto the analysis' layers and
  // of the start model, never by the inversion itself.
  std::optional<Limit> cause;
};

// Every system over every earth with both norms (smooth, then blocky); the
// cause of each misfit above the warning level is looked for in the same run.
std::vector<SweepOutcome> RunSweep(const std::vector<SystemClass>& systems, const std::vector<Earth>& earths,
                                   const std::filesystem::path& program_folder);

// The analyses of one earth ("625/69.3 2.1/90 806.4") that end above the
// warning level for one cause: `analyses` lists system names separated by
// blanks, each for both norms, or with ":S" or ":B" for the smooth or the
// blocky analysis alone.
struct KnownLimitRow {
  std::string earth;
  Limit cause;
  std::string analyses;
};

// The analysis names of the rows, each with its cause.
std::map<std::string, Limit> KnownLimits(const std::vector<KnownLimitRow>& rows);

// Each analysis fits below `warning_level` with a depth of investigation, is
// refused for having no usable gate, or is named in `known_limits` with the
// cause found for it (then it is only reported). Prints the refused and the
// known limits, and the cause of each misfit that is not named.
void ExpectEveryAnalysisFits(const std::vector<SweepOutcome>& outcomes,
                             const std::map<std::string, Limit>& known_limits, double warning_level);

}  // namespace quarvel::testing
