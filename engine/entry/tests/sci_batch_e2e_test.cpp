// A spatially constrained batch run through the real launcher: a 10 x 10 grid of soundings over a two-layer
// earth whose interface dips across the grid, with data from the engine's own forward job plus 3 % noise.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <random>

#include <nlohmann/json.hpp>

#include "engine/entry/tests/forward_job_fixture.h"
#include "launcher/tests/run_program.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using quarvel_test::ForwardDataset;
using quarvel_test::ProgramRun;
using quarvel_test::ReadWholeFile;
using quarvel_test::RunLauncher;
using quarvel_test::ScratchFolder;
using quarvel_test::WriteWholeFile;
using ::testing::HasSubstr;

constexpr int kSide = 10;
constexpr double kSpacing = 50.0;  // m
// Relative, and used twice: as the standard deviation of the factors that disturb the data, and as
// the noise value given to ForwardDataset.
constexpr double kNoise = 0.05;

// Interface depth of the true earth (100 ohm-m over 10 ohm-m) at a grid point: 40 m to 112 m.
double TrueDepth(double x, double y) { return 40.0 + 0.08 * (x + y); }

struct GridPoint {
  double x, y;
  int station;
};

// Stations a few metres off a regular grid, as surveyed.
std::vector<GridPoint> Grid() {
  // The fixed seed matters because the setup, the job builder and the tests each call Grid() anew
  // and must get the same positions.
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> offset(-3.0, 3.0);
  std::vector<GridPoint> grid;
  for (int i = 0; i < kSide; ++i) {
    for (int j = 0; j < kSide; ++j) {
      const double x = kSpacing * i + offset(rng);
      const double y = kSpacing * j + offset(rng);
      // Row and column can be read back from the station: 37 is i = 37 / 10 = 3 and j = 37 % 10 =
      // 7. The station also indexes noisy_ and the vectors of Recovered.
      grid.push_back({x, y, kSide * i + j});
    }
  }
  return grid;
}

// `res` holds one value per layer and `thk` one fewer, since the bottom layer has no thickness.
json Position(const GridPoint& g, const std::vector<double>& res, const std::vector<double>& thk, json dataset) {
  json p;
  p["XYZ"] = {500000.0 + g.x, 5800000.0 + g.y, 0.0};
  p["LineNum"] = g.station / kSide;
  p["StaNum"] = g.station;
  p["Model_start"] = {{"Res", res}, {"Thk", thk}};
  p["N_DataSet"] = 1;
  p["DataSet"] = {std::move(dataset)};
  return p;
}

json Job(json positions, int iterations) {
  json job;
  // The size has to be taken before the next line moves the positions away.
  job["N_Model_position"] = positions.size();
  job["Model_position"] = std::move(positions);
  // Defaults for the two-layer jobs; the thread test overwrites N_Layer and Smooth_model after
  // this call.
  job["N_Layer"] = 2;
  job["Smooth_model"] = false;
  job["IP_model"] = false;
  job["TxHeight_inv"] = false;
  job["RxTxdist_inv"] = false;
  job["EPSG"] = 32632;
  job["Orvex_Settings"] = {{"IteMax", iterations}, {"DOIcalc", false}};
  return job;
}

struct Recovered {
  std::vector<double> depth;  // interface depth per station
  std::vector<double> fit;    // DataFit per station
};

// The forward run is done once for the suite, and its noisy data and folder are shared by the
// tests. Job names must therefore differ between runs, or one run would overwrite the files of
// another.
class SciBatchRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new ScratchFolder;
    const fs::path shipped = fs::path(QUARVEL_PROGRAM_DIR) / "OrvexCode" / "Orvex_settings_Quarvel.json";
    json settings = json::parse(ReadWholeFile(shipped));
    WriteWholeFile(dir_->path() / "settings_lci.json", settings.dump(2));
    // The two settings files differ in this key alone, so a difference between runs cannot come
    // from another setting.
    settings["SCI_Contraints"] = true;
    WriteWholeFile(dir_->path() / "settings_sci.json", settings.dump(2));

    json positions = json::array();
    for (const GridPoint& g : Grid()) {
      // The true earth is given as the start model and the job runs with zero iterations, so the
      // responses read back below are those of the true earth.
      positions.push_back(Position(g, {100.0, 10.0}, {TrueDepth(g.x, g.y)}, ForwardDataset({}, kNoise)));
    }
    WriteWholeFile(dir_->path() / "fwr.json", Job(positions, 0).dump());
    const ProgramRun run = RunLauncher({"fwr.json", "settings_lci.json"}, dir_->path());
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    const json forward = json::parse(ReadWholeFile(dir_->path() / "fwr_output.json"))["Inversion_Result"];
    std::mt19937_64 rng(2026);
    std::normal_distribution<double> noise(0.0, kNoise);
    for (const json& p : forward["Model_position"]) {
      std::vector<double> data = p["DataSet"][0]["dBdt_Fwr"].get<std::vector<double>>();
      // The noise is a factor, so it scales with the signal: a draw of 0.04 turns 2.0 into 2.08.
      for (double& d : data) d *= 1.0 + noise(rng);
      // Filled in the order of the result but read by station number. The two agree because Grid()
      // lists the stations as 0, 1, 2 and so on, and positions leave in the order of the job file.
      noisy_.push_back(data);
    }
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  // The inversion job from a uniform 30 ohm-m, 60 m start; `lateral` adds lateral constraints.
  static json InversionPositions(bool lateral) {
    json positions = json::array();
    for (const GridPoint& g : Grid()) {
      json p = Position(g, {30.0, 30.0}, {60.0}, ForwardDataset(noisy_[g.station], kNoise));
      if (lateral) {
        p["LCon_Res"] = {1.3, 1.3};
        p["LCon_Thk"] = {1.05};
      }
      positions.push_back(std::move(p));
    }
    return positions;
  }

  static json Run(const std::string& name, const json& positions, const std::string& settings, int iterations) {
    WriteWholeFile(dir_->path() / (name + ".json"), Job(positions, iterations).dump());
    const ProgramRun run = RunLauncher({name + ".json", settings}, dir_->path());
    // EXPECT rather than ASSERT, because a fatal assertion returns void and cannot stand in a
    // function that returns a value.
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    return json::parse(ReadWholeFile(dir_->path() / (name + "_output.json")))["Inversion_Result"];
  }

  static Recovered ByStation(const json& result) {
    // Places are found by StaNum, so the order of the result does not matter. A station absent
    // from the result keeps its NaN, and as comparisons with NaN are false, the EXPECT_LT checks
    // on it fail.
    Recovered r{std::vector<double>(kSide * kSide, NAN), std::vector<double>(kSide * kSide, NAN)};
    for (const json& p : result["Model_position"]) {
      const int s = p["StaNum"];
      r.depth[s] = p["Model_result"]["Thk"][0];
      r.fit[s] = p["DataFit"];
    }
    return r;
  }

  // Sum of squared interface steps between grid neighbours.
  static double Roughness(const std::vector<double>& depth) {
    // Looking only towards i + 1 and j + 1 counts each pair once, 2 * 10 * 9 = 180 pairs. The true
    // dip steps about 0.08 * 50 = 4 m per pair, so even the true interface has a roughness near
    // 180 * 16 = 2880; only a comparison between two runs makes sense.
    double sum = 0.0;
    for (int i = 0; i < kSide; ++i) {
      for (int j = 0; j < kSide; ++j) {
        if (i + 1 < kSide) sum += std::pow(depth[kSide * (i + 1) + j] - depth[kSide * i + j], 2);
        if (j + 1 < kSide) sum += std::pow(depth[kSide * i + j + 1] - depth[kSide * i + j], 2);
      }
    }
    return sum;
  }

  static ScratchFolder* dir_;
  static std::vector<std::vector<double>> noisy_;
};

ScratchFolder* SciBatchRun::dir_ = nullptr;
std::vector<std::vector<double>> SciBatchRun::noisy_;

TEST_F(SciBatchRun, FitsInFileOrderAndSmoothsTheInterface) {
  const json sci = Run("sci", InversionPositions(true), "settings_sci.json", 6);
  // Shows that the settings file took effect; without this the fits below could pass in another
  // constraint mode.
  EXPECT_THAT(ReadWholeFile(dir_->path() / "sci.log"), HasSubstr("Lateral constraint mode     : SCI\n"));
  const std::vector<GridPoint> grid = Grid();
  ASSERT_EQ(sci["Model_position"].size(), grid.size());
  for (std::size_t i = 0; i < grid.size(); ++i) {
    const json& p = sci["Model_position"][i];
    // Fatal, since after one misplaced station the comparisons by index would pair the wrong
    // records.
    ASSERT_EQ(p["StaNum"], grid[i].station) << "positions leave in the order of the job file";
    // Exact equality holds only if the coordinates survive both the JSON text and the engine
    // unrounded.
    EXPECT_EQ(p["XYZ"][0], 500000.0 + grid[i].x);
    EXPECT_EQ(p["XYZ"][1], 5800000.0 + grid[i].y);
    EXPECT_EQ(p["DataSet"][0]["dBdt_Inp"], json(noisy_[grid[i].station])) << "each position keeps its own data";
  }
  const Recovered constrained = ByStation(sci);
  double mean_fit = 0.0;
  for (int s = 0; s < kSide * kSide; ++s) {
    EXPECT_LT(constrained.fit[s], 2.0) << "station " << s;
    mean_fit += constrained.fit[s] / (kSide * kSide);
  }
  EXPECT_LT(mean_fit, 1.5);

  // Same data, start model and iteration count, but no lateral constraints, as the baseline for
  // both comparisons below.
  const Recovered independent = ByStation(Run("independent", InversionPositions(false), "settings_lci.json", 6));
  double truth_error = 0.0, independent_error = 0.0;
  for (const GridPoint& g : grid) {
    truth_error += std::pow(constrained.depth[g.station] - TrueDepth(g.x, g.y), 2);
    independent_error += std::pow(independent.depth[g.station] - TrueDepth(g.x, g.y), 2);
  }
  // A smoother interface alone would prove little, as a flat one is smoother still; the distance
  // to the true depth is therefore compared too. Both sums run over the same 100 stations, so they
  // need no averaging.
  EXPECT_LT(Roughness(constrained.depth), Roughness(independent.depth));
  EXPECT_LT(truth_error, independent_error) << "the constraints pull the interface towards the true one";
}

// The SCI order and the neighbour lists follow from where the positions are, not from the order of the file:
// a shuffled file runs the same job, and after the whole inversion every station leaves with the same record,
// bit for bit (models, fits, responses).
TEST_F(SciBatchRun, ShuffledPositionsGiveTheSameModels) {
  const json positions = InversionPositions(true);
  const json in_order = Run("ordered", positions, "settings_sci.json", 6);
  // One generator serves the three rounds, so each shuffle continues its sequence instead of
  // repeating the first order.
  std::mt19937 rng(8);
  for (int s = 0; s < 3; ++s) {
    SCOPED_TRACE("shuffle " + std::to_string(s));
    json shuffled = positions;
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    const json reordered = Run("shuffled" + std::to_string(s), shuffled, "settings_sci.json", 6);
    ASSERT_EQ(reordered["Model_position"].size(), shuffled.size());
    std::map<int, const json*> by_station;
    for (std::size_t i = 0; i < shuffled.size(); ++i) {
      const json& p = reordered["Model_position"][i];
      EXPECT_EQ(p["StaNum"], shuffled[i]["StaNum"]) << "positions leave in the order of the job file";
      // The pointers refer into `reordered`, which outlives the map's use within this round.
      by_station[p["StaNum"].get<int>()] = &p;
    }
    for (const json& a : in_order["Model_position"]) {
      EXPECT_EQ(a, *by_station.at(a["StaNum"].get<int>())) << "station " << a["StaNum"];
    }
  }
}

// The sparse factorizations give the same bits on any thread count: a 10-layer smooth inversion of the grid's
// 6 x 6 corner, with vertical and lateral constraints, spatially and laterally constrained, on 1, 6 and 15
// threads writes the same result file but for the echoed N_Threads.
TEST_F(SciBatchRun, ThreadCountsGiveIdenticalResults) {
  constexpr int kLayers = 10;
  constexpr int kCorner = 6;
  std::vector<double> thk;
  // Nine thicknesses for ten layers, each 1.3 times the one above: 8, 10.4, 13.52 and so on to
  // about 65 m, together about 256 m.
  for (int l = 0; l + 1 < kLayers; ++l) thk.push_back(8.0 * std::pow(1.3, l));
  json positions = json::array();
  for (const GridPoint& g : Grid()) {
    // Row and column must both be below 6: station 37 (row 3, column 7) is dropped, and 36
    // stations remain.
    if (g.station / kSide >= kCorner || g.station % kSide >= kCorner) continue;
    json p = Position(g, std::vector<double>(kLayers, 30.0), thk, ForwardDataset(noisy_[g.station], kNoise));
    // Vertical constraints belong to the boundaries between layers, hence nine values; the lateral
    // ones below belong to the layers, hence ten.
    p["VCon_Res"] = std::vector<double>(kLayers - 1, 1.8);
    p["LCon_Res"] = std::vector<double>(kLayers, 1.3);
    positions.push_back(std::move(p));
  }
  json job = Job(positions, 2);
  job["N_Layer"] = kLayers;
  job["Smooth_model"] = true;
  WriteWholeFile(dir_->path() / "threads.json", job.dump());
  for (const std::string mode : {"sci", "lci"}) {
    const json settings = json::parse(ReadWholeFile(dir_->path() / ("settings_" + mode + ".json")));
    json first;
    // One thread has to come first, because its result is the reference for the other two.
    for (int threads : {1, 6, 15}) {
      SCOPED_TRACE(mode + ", N_Threads " + std::to_string(threads));
      json with_threads = settings;
      with_threads["N_Threads"] = threads;
      const std::string name = mode + "_threads_" + std::to_string(threads);
      WriteWholeFile(dir_->path() / (name + ".json"), with_threads.dump(2));
      // The output is named after the job file, so each run gets its own copy of the same job to
      // keep the results apart.
      fs::copy_file(dir_->path() / "threads.json", dir_->path() / (name + "_job.json"));
      const ProgramRun run = RunLauncher({name + "_job.json", name + ".json"}, dir_->path());
      ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
      json result = json::parse(ReadWholeFile(dir_->path() / (name + "_job_output.json")));
      ASSERT_EQ(result["Inversion_Result"]["Orvex_Settings"]["N_Threads"], threads);
      // Checked above and then removed, as the echoed thread count is bound to differ between the
      // runs.
      result["Inversion_Result"]["Orvex_Settings"].erase("N_Threads");
      if (threads == 1) {
        ASSERT_EQ(result["Inversion_Result"]["Model_position"].size(), static_cast<size_t>(kCorner * kCorner));
        first = std::move(result);
      } else {
        const json& models = result["Inversion_Result"]["Model_position"];
        const json& first_models = first["Inversion_Result"]["Model_position"];
        // Narrows a failure down to the first differing position before the whole documents are
        // compared; the double bound keeps the index valid if the sizes differ.
        for (size_t i = 0; i < models.size() && i < first_models.size(); ++i) {
          if (models[i] == first_models[i]) continue;
          EXPECT_EQ(models[i]["Model_result"], first_models[i]["Model_result"]) << "first position that differs: " << i;
          break;
        }
        // EXPECT_TRUE keeps a failure short, where EXPECT_EQ would print both documents in full.
        EXPECT_TRUE(result == first) << "the whole result file is the same";
      }
    }
  }
}

}  // namespace
