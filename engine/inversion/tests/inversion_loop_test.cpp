// The damped inversion on GUI-like jobs: convergence from the GUI's start model, a start at the true model,
// the iteration log and reproducibility.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "engine/inversion/inversion_loop.h"
#include "engine/inversion/tests/gui_job_fixture.h"

namespace inversion {
namespace {

using testing::GuiDataset;
using testing::GuiJob;
using testing::GuiSystem;
using testing::LargeLoopSystem;

// Inverts noise-free data computed from a known three-layer model and checks where the loop ends
// up. A forward run on this model gives the gate values, which become the observed data of a
// smooth job with its own start model. The tests then run RunInversionLoop and read the models,
// DataFit and DOI from the job, and the stop reason and iteration records from its log files. Two
// further tests compare repeated runs bit for bit.
const std::vector<double> kTrueRes = {80.0, 30.0, 150.0};
const std::vector<double> kTrueThk = {70.0, 140.0};

// Noise-free data of the true model for both moments.
std::vector<std::vector<double>> ForwardData(const GuiSystem& sys) {
  // The shipped settings with IteMax 0 turn the run into a forward calculation, which leaves the
  // gate values in dBdt_Fwr.
  EngineSettings settings = testing::QuarvelSettings();
  settings.IteMax = 0;
  InversionJob job(settings,
                   ReadInputModel(GuiJob(kTrueRes, kTrueThk, false,
                                         {GuiDataset(sys, false, {}, {}), GuiDataset(sys, true, {}, {})})),
                   nullptr, {});
  RunInversionLoop(job);
  // Low moment first, then high moment: InversionJobDoc relies on this order when it pairs data[0]
  // and data[1] with their datasets.
  return {job.input.Model_position[0].DataSet[0].dBdt_Fwr, job.input.Model_position[0].DataSet[1].dBdt_Fwr};
}

// `res` and `thk` are the start model only; the data come from kTrueRes and kTrueThk through a
// forward run on each call. Every gate gets a relative deviation of 0.05.
nlohmann::json InversionJobDoc(const GuiSystem& sys, const std::vector<double>& res, const std::vector<double>& thk) {
  const std::vector<std::vector<double>> data = ForwardData(sys);
  return GuiJob(res, thk, true,
                {GuiDataset(sys, false, data[0], std::vector<double>(data[0].size(), 0.05)),
                 GuiDataset(sys, true, data[1], std::vector<double>(data[1].size(), 0.05))});
}

// The GUI's start model: 30 layers growing down to 400 m, resistivities of the true model at the layer centres.
void StartModel(std::vector<double>& res, std::vector<double>& thk) {
  // 30 layers give 29 thicknesses, as the last layer is the half-space. The loop below therefore
  // adds 29 resistivities and the line after it the thirtieth.
  thk = testing::LogThicknesses(30, 4.0, 400.0);
  res.clear();
  double top = 0.0;
  for (double t : thk) {
    // With boundaries at 70 m and 210 m, a centre at 2 m gives 80, one at 100 m gives 30 and one
    // at 300 m gives 150. The clamp changes none of these.
    res.push_back(std::clamp(testing::ResistivityAt(kTrueRes, kTrueThk, top + 0.5 * t), 0.5, 1000.0));
    top += t;
  }
  // `top` is now about 400 m, so 1 m further down lies in the true half-space and gives 150.
  res.push_back(std::clamp(testing::ResistivityAt(kTrueRes, kTrueThk, top + 1.0), 0.5, 1000.0));
}

// A file that cannot be opened gives an empty string, so the caller's checks on its contents fail.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A newline at the end of the text adds no empty last line, so the number of lines equals the
// number of log rows.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A job run with its log file and iteration log in a fresh folder.
struct RunFolder {
  // The process id in the name keeps test processes that run at the same time out of each other's
  // folders. Declare the folder before the logger and the job, so that they are destroyed before
  // the destructor deletes it.
  std::filesystem::path dir;
  explicit RunFolder(const std::string& name)
      : dir(std::filesystem::temp_directory_path() / (name + "_" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(dir);
  }
  ~RunFolder() { std::filesystem::remove_all(dir); }
  std::filesystem::path Log() const { return dir / "run.log"; }
  std::filesystem::path IteLog() const { return dir / "run_ite.log"; }
};

// These are beginnings of stop reasons, since some go on with numbers, as in "MinStep reached
// (rel_change=...". The reasons for a non-finite step or norm are not listed, so a run that ends
// on one fails the test.
const char* const kStopReasons[] = {"MinStep reached", "Reached max damping level", "Norm total ",
                                    "Reached maximum iteration count",
                                    "Terminal candidate increased total norm; restored preceding model"};

TEST(InversionLoop, GuiInversionReachesDataMisfitForTwoSystemsAndBothNorms) {
  std::vector<double> res, thk;
  StartModel(res, thk);
  for (const GuiSystem& sys : {GuiSystem{}, LargeLoopSystem()}) {
    const nlohmann::json doc = InversionJobDoc(sys, res, thk);
    for (int norm : {2, 1}) {
      EngineSettings settings = testing::QuarvelSettings();
      settings.IteMax = 40;
      settings.NormType_VerticalCon = norm;
      settings.DOIcalc = true;
      // Norm 2 runs without reuse and norm 1 with it, so two runs per system cover both norms and
      // both settings.
      settings.DOIreUseG = norm == 1;  // both DOI bases
      RunFolder folder("inv_gui");
      SimpleLogger logger("test", LogLevel::info);
      logger.OpenLogFile(folder.Log().string());
      InversionJob job(settings, ReadInputModel(doc), &logger, folder.IteLog());
      RunInversionLoop(job);
      ASSERT_TRUE(job.results.final_record.has_value());
      EXPECT_LE(job.results.final_record->Iteration, 40);
      EXPECT_LT(job.input.Model_position[0].DataFit, 1.5) << "loop " << sys.side << " norm " << norm;
      EXPECT_GT(job.input.Model_position[0].DOI, 50.0);
      EXPECT_LE(job.input.Model_position[0].DOI, settings.DOIdepthMax);
      const std::string log = ReadFile(folder.Log());
      const size_t end = log.find("End inversion loop: ");
      ASSERT_NE(end, std::string::npos);
      // The searched text is 20 characters long, so the reason starts at end + 20 and runs up to
      // the line break.
      const std::string reason = log.substr(end + 20, log.find('\n', end) - end - 20);
      bool known = false;
      // rfind with position 0 only matches at the start of the reason.
      for (const char* r : kStopReasons) known = known || reason.rfind(r, 0) == 0;
      EXPECT_TRUE(known) << reason;
    }
  }
}

TEST(InversionLoop, StartAtTrueModelStaysThere) {
  const GuiSystem sys;
  EngineSettings settings = testing::QuarvelSettings();
  settings.IteMax = 5;
  settings.NormType_VerticalCon = 2;
  settings.DOIcalc = false;
  RunFolder folder("inv_true");
  InversionJob job(settings, ReadInputModel(InversionJobDoc(sys, kTrueRes, kTrueThk)), nullptr, folder.IteLog());
  RunInversionLoop(job);
  const std::vector<std::string> rows = Lines(ReadFile(folder.IteLog()));
  ASSERT_GE(rows.size(), 2u);
  // Record 0: the data norm of the true model is 0 to the log's two decimals.
  EXPECT_EQ(rows[1].substr(11, 11), "0.00       ");
  // Larger than any expected total, so record 0 passes and each later record is held against the
  // one before it.
  double previous = 1e300;
  for (size_t i = 1; i < rows.size(); ++i) {
    // Columns are 11 characters wide, so TotalAbs, the seventh, starts at 6 * 11 = 66. Row 0 is
    // the header and is skipped.
    const double total = std::stod(rows[i].substr(66, 11));
    EXPECT_LE(total, previous) << rows[i];
    previous = total;
  }
  // The data fix the two layers above 210 m. The half-space below them, which they barely see, may give a little
  // to the vertical constraint (the total falls), while the fit stays close to perfect.
  for (size_t k = 0; k + 1 < kTrueRes.size(); ++k)
    EXPECT_NEAR(job.results.models[0].res[k], kTrueRes[k], 0.02 * kTrueRes[k]);
  EXPECT_NEAR(job.results.models[0].res.back(), kTrueRes.back(), 0.1 * kTrueRes.back());
  EXPECT_LT(job.input.Model_position[0].DataFit, 0.2);
}

TEST(InversionLoop, IterationLogLayoutAndStopTexts) {
  std::vector<double> res, thk;
  StartModel(res, thk);
  const GuiSystem sys;
  EngineSettings settings = testing::QuarvelSettings();
  settings.IteMax = 2;
  // A floor of 0 keeps a small positive norm from ending the run before iteration 2, which the row
  // count and the stop text below depend on.
  settings.NormAbsMin = 0.0;
  settings.DOIcalc = false;
  RunFolder folder("inv_ite");
  SimpleLogger logger("test", LogLevel::info);
  logger.OpenLogFile(folder.Log().string());
  InversionJob job(settings, ReadInputModel(InversionJobDoc(sys, res, thk)), &logger, folder.IteLog());
  RunInversionLoop(job);
  const std::vector<std::string> rows = Lines(ReadFile(folder.IteLog()));
  ASSERT_EQ(rows.size(), 4u);  // header and records 0 to 2
  EXPECT_EQ(rows[0], "Iteration  Data       Priori     Vertical   Lateral    RelChange  TotalAbs   Time(s)    ");
  EXPECT_EQ(rows[1].substr(0, 11), "0          ");
  // Column 55 is RelChange, which is zero in record 0 as no iteration precedes it.
  EXPECT_EQ(rows[1].substr(55, 11), "0.0000     ");
  EXPECT_EQ(rows[3].substr(0, 11), "2          ");
  const std::string log = ReadFile(folder.Log());
  EXPECT_NE(log.find("Iteration 1 " + std::string(80, '-')), std::string::npos);
  EXPECT_NE(log.find("Continue to next iteration -->"), std::string::npos);
  EXPECT_NE(log.find("Damping GCG-matrix:\n        Level_Res      Val_Res        StepMax_Res      Status       \n"),
            std::string::npos);
  EXPECT_NE(log.find("End inversion loop: Reached maximum iteration count"), std::string::npos);
  // The log's table is indented by eight spaces and some of its columns are 10 wide, so the
  // offsets used on the iteration log do not fit it.
  EXPECT_NE(log.find("        Iteration Data      Priori     Vertical   Lateral    RelChange  TotalAbs  Time(s)   "),
            std::string::npos);
  EXPECT_NE(log.find("Inversion job complete."), std::string::npos);
}

TEST(InversionLoop, SameThreadSettingsGiveIdenticalResults) {
  std::vector<double> res, thk;
  StartModel(res, thk);
  // Built once, so both runs read the same observed data.
  const nlohmann::json doc = InversionJobDoc(GuiSystem{}, res, thk);
  std::vector<InversionModel> first;
  for (int run = 0; run < 2; ++run) {
    EngineSettings settings = testing::QuarvelSettings();
    settings.IteMax = 6;
    settings.N_Threads = 4;
    settings.DOIcalc = false;
    InversionJob job(settings, ReadInputModel(doc), nullptr, {});
    RunInversionLoop(job);
    if (run == 0) {
      first = job.results.models;
    } else {
      // Comparing the vectors with EXPECT_EQ allows no tolerance: a single differing bit in a
      // value can fail the test.
      EXPECT_EQ(job.results.models[0].res, first[0].res);
      EXPECT_EQ(job.results.models[0].predicted, first[0].predicted);
    }
  }
}

TEST(InversionLoop, OnePositionGivesIdenticalResultsOnAnyThreadCount) {
  // One position runs its solves' loops over times and columns on the job's threads: the same bits, the DOI
  // (from its own re-run, as the GUI asks) included.
  std::vector<double> res, thk;
  StartModel(res, thk);
  const nlohmann::json doc = InversionJobDoc(GuiSystem{}, res, thk);
  struct Run {
    InversionModel model;
    double doi;
  };
  std::vector<Run> runs;
  for (int threads : {1, 6, 15}) {
    EngineSettings settings = testing::QuarvelSettings();
    settings.IteMax = 4;
    settings.N_Threads = threads;
    settings.DOIreUseG = false;
    InversionJob job(settings, ReadInputModel(doc), nullptr, {});
    RunInversionLoop(job);
    ASSERT_EQ(job.results.models.size(), 1u);
    // Copied out because the job ends with this pass; the single-threaded run becomes the
    // reference for 6 and 15 threads.
    runs.push_back({job.results.models[0], job.input.Model_position[0].DOI});
  }
  // Without this check, the DOI comparison would also pass if every run left it at 0.
  EXPECT_GT(runs[0].doi, 0.0);
  for (size_t r = 1; r < runs.size(); ++r) {
    EXPECT_EQ(runs[r].model.res, runs[0].model.res) << r;
    EXPECT_EQ(runs[r].model.predicted, runs[0].model.predicted) << r;
    EXPECT_EQ(runs[r].doi, runs[0].doi) << r;
  }
}

}  // namespace
}  // namespace inversion
