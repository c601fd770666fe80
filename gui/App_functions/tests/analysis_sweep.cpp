/*
 * Runs whole analyses of synthetic layered earths in parallel and judges how well each one fits
 * its data. RandomEarths draws the earths, RunSweep analyses each of them with each system under
 * both norms, and CauseOf adds forward runs to explain a misfit that reaches the warning level.
 * KnownLimits turns hand-written rows into analysis names, and ExpectEveryAnalysisFits looks up
 * each outcome among them. These names are the only link between outcome and row, so CaseName and
 * KnownLimits have to spell them alike.
 */
#include "gui/App_functions/tests/analysis_sweep.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "gui/App_functions/analysis_run.h"
#include "gui/App_functions/layered_model.h"
#include "gui/App_functions/orvex_run.h"
#include "gui/App_functions/paths.h"

namespace quarvel::testing {
namespace {

namespace fs = std::filesystem;

// splitmix64: fully specified, unlike the standard library's distributions.
class Draw {
 public:
  explicit Draw(std::uint64_t seed) : state_(seed) {}
  double uniform(double lo, double hi) { return lo + (hi - lo) * unit(); }
  // Spreads the draws evenly over ratios instead of differences: between 1 and 3000 a unit draw of
  // 0.5 gives sqrt(3000), about 54.8, where uniform gives about 1500. Both bounds must be above
  // zero.
  double log_uniform(double lo, double hi) { return std::exp(uniform(std::log(lo), std::log(hi))); }

 private:
  double unit() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    // The shift by 11 leaves 53 bits, as many as a double holds exactly, so the result lies in [0,
    // 1) and 1 itself never comes out.
    return static_cast<double>((z ^ (z >> 31)) >> 11) * 0x1p-53;
  }
  std::uint64_t state_;
};

// Three significant digits, as a user would type them.
double Typed(double v) {
  // The place value of the third digit: 69.34 has the floored logarithm 1, so the unit is 0.1 and
  // the value becomes 693 units, 69.3. Needs v > 0 for the logarithm.
  const double unit = std::pow(10.0, std::floor(std::log10(v)) - 2);
  return std::round(v / unit) * unit;
}

Earth Typed(Earth e) {
  for (double& r : e.res) r = Typed(r);
  for (double& t : e.thk) t = Typed(t);
  return e;
}

// Writes resistivity/thickness pairs from the top down; the half-space has no thickness and stands
// alone at the end. The stream's default six digits hide the rounding residue that Typed can leave
// in the last bits. Changing this format orphans the rows given to KnownLimits.
std::string CaseName(const std::string& system, const Earth& earth, int norm) {
  std::ostringstream name;
  name << system << " over";
  for (size_t i = 0; i < earth.res.size(); ++i) {
    name << ' ' << earth.res[i];
    if (i < earth.thk.size()) name << '/' << earth.thk[i];
  }
  name << (norm == 1 ? " (Blocky)" : " (Smooth)");
  return name.str();
}

// The truth averaged onto layers of thicknesses `thk`: each layer gets the mean
// conductivity of the truth over its depths (the conductance is kept), the
// half-space the truth's value below the last interface.
std::vector<double> AveragedOnto(const Earth& truth, const std::vector<double>& thk) {
  // A depth exactly on an interface belongs to the layer below it, which lets the averaging loop
  // sample each piece at its upper edge.
  const auto res_at = [&](double z) {
    double top = 0;
    for (size_t i = 0; i < truth.thk.size(); ++i) {
      if (z < top + truth.thk[i]) return truth.res[i];
      top += truth.thk[i];
    }
    return truth.res.back();
  };
  std::vector<double> res;
  double top = 0;
  for (double h : thk) {
    // The truth's interfaces inside the layer split it into pieces of one value each.
    std::vector<double> cuts{top, top + h};
    double z = 0;
    for (double t : truth.thk) {
      z += t;
      // The strict comparisons leave out interfaces that coincide with the layer's own borders,
      // which are in the list already. The interfaces are appended behind the lower border, hence
      // the sort.
      if (z > top && z < top + h) cuts.push_back(z);
    }
    std::sort(cuts.begin(), cuts.end());
    double conductance = 0;
    // Sums thickness over resistivity piece by piece. A layer from 0 to 20 m over a truth of 100
    // above 10 m and 10 below it gets 10/100 + 10/10 = 1.1, thus 20/1.1, about 18.2, and not the
    // mean 55.
    for (size_t i = 0; i + 1 < cuts.size(); ++i) conductance += (cuts[i + 1] - cuts[i]) / res_at(cuts[i]);
    res.push_back(h / conductance);
    top += h;
  }
  res.push_back(res_at(top));
  return res;
}

// The forward data of `model` for the system of `analysed`, with its gates.
ModelClass ForwardOf(const SystemClass& analysed, const std::vector<double>& res, const std::vector<double>& thk,
                     const fs::path& program_folder) {
  // The run stores its response in the system it is given, so it gets a copy and the analysed data
  // stay as they are for the comparison.
  SystemClass s = analysed;
  TrueModClass model;
  model.Res_start = res;
  model.Thk_start = thk;
  ScratchFolder folder;
  Orvex_Fwr_Inv_1mod_LM_HM(s, model, folder / "fwr.json", false, program_folder);
  return s.Model;
}

// The engine's data fit of `predicted` against the analysed data (log data, used gates only).
double DataFitOf(const ModelClass& data, const ModelClass& predicted) {
  double sum = 0;
  size_t count = 0;
  // Both moments add to the same sum and count, so each used gate weighs the same whichever moment
  // it belongs to. At least one gate must be in use, or the mean is 0/0.
  const auto add = [&](const std::vector<bool>& used, const std::vector<double>& d, const std::vector<double>& e,
                       const std::vector<double>& g) {
    for (size_t k = 0; k < used.size(); ++k) {
      if (!used[k]) continue;
      // The floor keeps the logarithm finite for zero or negative values. The error is relative:
      // data 10 % above the prediction with an error of 0.05 give ln 1.1 / ln 1.05, a residual of
      // about 1.95.
      const double r = std::log(std::max(1e-30, d[k])) - std::log(std::max(1e-30, g[k]));
      sum += r * r / std::pow(std::log(1 + e[k]), 2);
      ++count;
    }
  };
  add(data.mask_dBdt_LM, data.dBdt_LM, data.std_LM, predicted.dBdt_LM);
  add(data.mask_dBdt_HM, data.dBdt_HM, data.std_HM, predicted.dBdt_HM);
  return std::sqrt(sum / count);
}

// The negated comparison also catches NaN, which a test for <= 0 would let through. Gates out of
// use are ignored, whatever their response.
bool AnyUsedGateNotPositive(const ModelClass& data, const ModelClass& predicted) {
  for (size_t k = 0; k < data.mask_dBdt_LM.size(); ++k)
    if (data.mask_dBdt_LM[k] && !(predicted.dBdt_LM[k] > 0)) return true;
  for (size_t k = 0; k < data.mask_dBdt_HM.size(); ++k)
    if (data.mask_dBdt_HM[k] && !(predicted.dBdt_HM[k] > 0)) return true;
  return false;
}

// Costs one forward run when the start model is to blame and two otherwise. The system must
// already hold its analysis result, because the layers (Thk_inv), the data and the DataFit are
// read from it.
Limit CauseOf(const SystemClass& analysed, const Earth& truth, const fs::path& program_folder, double warning_level) {
  const std::vector<double>& thk = analysed.Model.Thk_inv;
  const std::vector<double> start = Start_model_from_layered_model(truth.res, truth.thk, thk);
  if (AnyUsedGateNotPositive(analysed.Model, ForwardOf(analysed, start, thk, program_folder)))
    return Limit::NegativeStartResponse;
  // The layers explain the misfit only when the analysis ends near the averaged truth's misfit; far above it the
  // inversion stopped short of a model the layers can hold.
  const double averaged_fit =
      DataFitOf(analysed.Model, ForwardOf(analysed, AveragedOnto(truth, thk), thk, program_folder));
  // With a warning level of 2 and an averaged misfit of 3, an analysis ending at 5 is put down to
  // the layers, one ending at 7 to a local minimum. An averaged misfit of 1.5 always means a local
  // minimum.
  if (averaged_fit >= warning_level && analysed.Model.DataFit <= 2 * averaged_fit) return Limit::TruthOffTheLayers;
  return Limit::LocalMinimum;
}

// The texts must stay distinct, because the expectations compare causes by their text.
const char* LimitText(Limit limit) {
  switch (limit) {
    case Limit::TruthOffTheLayers:
      return "the truth averaged onto the analysis' layers does not fit";
    case Limit::NegativeStartResponse:
      return "the start model's response is negative at a used gate";
    case Limit::LocalMinimum:
      return "a local minimum";
  }
  return "";
}

}  // namespace

std::vector<Earth> RandomEarths(std::uint64_t seed, int per_kind) {
  // All kinds share one generator, so adding, removing or reordering a draw changes the earths
  // that follow and with them their names. Braced lists evaluate from left to right, which fixes
  // the order of the draws within an earth.
  Draw d(seed);
  const auto layer = [&] { return d.uniform(5, 150); };
  const auto any_res = [&] { return d.log_uniform(1, 3000); };
  std::vector<Earth> earths;
  for (int i = 0; i < per_kind; ++i) {
    earths.push_back({{any_res(), any_res(), any_res()}, {layer(), layer()}});
    earths.push_back({{any_res(), any_res(), any_res(), any_res()}, {layer(), layer(), layer()}});
    // A thin conductor, then a thin resistor, 3 to 20 m thick with its top at 30 to 150 m.
    const double top = d.uniform(30, 150), host = d.log_uniform(30, 3000);
    // The lower bound acts on weak hosts: 50 divided by 80 would be 0.625 and becomes 1. The thin
    // resistor below is capped at 3000 in the same way.
    earths.push_back({{host, std::max(1.0, host / d.log_uniform(10, 100)), host}, {top, d.uniform(3, 20)}});
    const double top2 = d.uniform(30, 150), host2 = d.log_uniform(1, 100);
    earths.push_back({{host2, std::min(3000.0, host2 * d.log_uniform(10, 100)), host2}, {top2, d.uniform(3, 20)}});
    // Saline ground under a fresher cover.
    earths.push_back({{d.log_uniform(3, 100), d.log_uniform(0.2, 0.9)}, {d.uniform(5, 60)}});
    // A resistive cover over a good conductor on moderate ground.
    earths.push_back({{d.log_uniform(300, 3000), d.log_uniform(1, 5), d.log_uniform(10, 1000)},
                      {d.uniform(20, 100), d.uniform(20, 150)}});
  }
  // The lambda picks the overload for a whole earth; the bare name Typed would be ambiguous here.
  std::transform(earths.begin(), earths.end(), earths.begin(), [](const Earth& e) { return Typed(e); });
  return earths;
}

SweepProgramFolder::SweepProgramFolder() {
  const fs::path engine_folder = fs::path(QUARVEL_PROGRAM_DIR) / "OrvexCode";
  fs::create_directories(dir_ / "OrvexCode");
  for (const fs::directory_entry& f : fs::directory_iterator(engine_folder)) {
    fs::create_symlink(f.path(), dir_ / "OrvexCode" / f.path().filename());
  }
  const fs::path settings_file = GetOrvexSettingsPath(dir_.path());
  nlohmann::json settings = nlohmann::json::parse(ReadWholeFile(GetOrvexSettingsPath(QUARVEL_PROGRAM_DIR)));
  settings["N_Threads"] = 1;
  // The entry is a link to the original settings at this point. Without removing it first, the
  // write would go through the link and change the original file.
  fs::remove(settings_file);
  WriteWholeFile(settings_file, settings.dump(2));
}

// Outcomes are ordered by norm, then system, then earth. With 2 systems and 3 earths there are 6
// cases per norm, so k = 10 is the blocky analysis (10 / 6 = 1) of system 1 (4 / 3) over earth 1
// (10 % 3).
std::vector<SweepOutcome> RunSweep(const std::vector<SystemClass>& systems, const std::vector<Earth>& earths,
                                   const fs::path& program_folder) {
  const DefaultClass settings;
  const int norms[] = {2, 1};  // smooth, blocky
  const size_t n_earths = earths.size(), n_cases = systems.size() * n_earths;
  std::vector<SweepOutcome> outcomes(std::size(norms) * n_cases);
  std::atomic<size_t> next{0};
  const auto work = [&] {
    // The atomic counter hands out each index once, and a worker writes only to the outcome of its
    // index in a vector that keeps its size, so no lock is needed.
    for (size_t k; (k = next++) < outcomes.size();) {
      SystemClass s = systems[k % n_cases / n_earths];
      s.Inv_ModelNorm = norms[k / n_cases];
      const Earth& earth = earths[k % n_earths];
      TrueModClass model;
      model.Res_start = earth.res;
      model.Thk_start = earth.thk;
      SweepOutcome& o = outcomes[k];
      o.name = CaseName(s.SystemName, earth, s.Inv_ModelNorm);
      ScratchFolder folder;
      const AnalysisSetup app{model, folder.path(), settings, 1, 1, 1, 1, program_folder};
      const auto start = std::chrono::steady_clock::now();
      const auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      };
      try {
        Orvex_fwr_std_inv(s, app, settings.Inv_Nlayer, settings.Inv_Vertical_con, settings.Inv_Tkh_1layer,
                          settings.Inv_MaxDepth_Scaling, settings.Inv_Layer1_Thk_Scaling);
        // Taken before the search for a cause, so that its forward runs do not count as analysis
        // time.
        o.seconds = elapsed();
        o.fit = s.Model.DataFit;
        o.doi = s.Model.doi;
        // Written as a negation so that a NaN misfit is looked into as well.
        if (!(o.fit < settings.Inv_MisFit_Warning_Level))
          o.cause = CauseOf(s, earth, program_folder, settings.Inv_MisFit_Warning_Level);
      } catch (const std::exception& e) {
        o.failure = e.what();
        o.seconds = elapsed();
      }
    }
  };
  // Each analysis runs its two engine runs one after the other: run the analyses side by side.
  std::vector<std::thread> workers(std::clamp(std::thread::hardware_concurrency(), 1u, 16u));
  // The capture redirects the output of the whole process, so one capture surrounds all workers,
  // and they are joined inside it. The captured text is dropped.
  StdoutOf([&] {
    for (std::thread& t : workers) t = std::thread(work);
    for (std::thread& t : workers) t.join();
  });
  return outcomes;
}

// "A:B C" yields the blocky analysis of A and both analyses of C. When two rows name the same
// analysis, the later one wins.
std::map<std::string, Limit> KnownLimits(const std::vector<KnownLimitRow>& rows) {
  std::map<std::string, Limit> named;
  for (const KnownLimitRow& row : rows) {
    std::istringstream analyses(row.analyses);
    for (std::string system; analyses >> system;) {
      const size_t colon = system.find(':');
      const std::string norm = colon == std::string::npos ? "" : system.substr(colon + 1);
      system = system.substr(0, colon);
      if (norm != "B") named[system + " over " + row.earth + " (Smooth)"] = row.cause;
      if (norm != "S") named[system + " over " + row.earth + " (Blocky)"] = row.cause;
    }
  }
  return named;
}

void ExpectEveryAnalysisFits(const std::vector<SweepOutcome>& outcomes,
                             const std::map<std::string, Limit>& known_limits, double warning_level) {
  std::string refused, limits;
  double seconds = 0;
  for (const SweepOutcome& o : outcomes) {
    seconds += o.seconds;
    // Recognised by the wording of the message alone, and before the known limits, so a refused
    // analysis is listed as refused even if a row names it.
    if (o.failure.find("has no usable gate") != std::string::npos) {
      refused += "\n  " + o.name;
      continue;
    }
    if (const auto known = known_limits.find(o.name); known != known_limits.end()) {
      limits += "\n  " + o.name + ": " + (o.failure.empty() ? "misfit " + std::to_string(o.fit) : o.failure) + " (" +
                LimitText(known->second) + ")";
      // A named limit that fits again is reported, so that its name can go.
      if (o.failure.empty() && o.fit < warning_level) limits += ", now fits";
      // No cause is set when the analysis now fits or ended with an error, and then there is
      // nothing to compare.
      if (o.cause) {
        EXPECT_EQ(LimitText(*o.cause), std::string(LimitText(known->second))) << o.name;
      }
      continue;
    }
    EXPECT_EQ(o.failure, "") << o.name;
    // Without a result the misfit and depth are still their initial zeros, and checking them would
    // only add a second, misleading failure.
    if (!o.failure.empty()) continue;
    // A half-space starts at its own model and may fit to the last digit (misfit 0).
    EXPECT_TRUE(o.fit >= 0 && o.fit < warning_level)
        << o.name << ": misfit " << o.fit << (o.cause ? std::string(", ") + LimitText(*o.cause) : std::string());
    EXPECT_GT(o.doi, 0) << o.name;
  }
  if (!refused.empty()) std::cout << "No usable gate, refused as expected:" << refused << std::endl;
  std::cout << "Known limits:" << limits << std::endl;
  // The times of parallel analyses are added up, so the sum can be far above the time the sweep
  // took.
  std::cout << outcomes.size() << " analyses, summed analysis time " << seconds << " s" << std::endl;
}

}  // namespace quarvel::testing
