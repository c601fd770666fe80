// SCI neighbours of model positions, the choice of the lateral mode with its EPSG rules, and the restore of
// the job-file order.
#include "engine/inversion/lateral/lateral_setup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <string>

#include "engine/inversion/lateral/delaunay.h"
#include "engine/inversion/lateral/sci_connections.h"

namespace inversion {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Turns bare coordinates into position records and follows them through two levels.
// BuildSciConnections is called directly for its order, links and errors; MakeJob then runs the
// InversionJob constructor, which picks the lateral mode, checks the EPSG code and puts the
// positions of an SCI job into SCI order. Results come back to file order in two steps that depend
// on state.sci_active: PermuteInversionModels first, then ReorderJobPositions, which clears the
// flag and so turns further calls of both into no-ops. Failures are compared as exact texts
// through ErrorOf.
constexpr const char* kCollinear =
    "SCI Delaunay triangulation failed: Geometrical degeneracy in the Delaunay triangulation (e.g. all positions "
    "on a perfect straight line)";

// One layer of 100 at elevation 0. With the default line number, positions count as lying on the
// same line, so same_line is true unless a test sets LineNum.
ModelPositionRecord Position(double x, double y, std::int32_t line = 0) {
  ModelPositionRecord p;
  p.XYZ = {x, y, 0.0};
  p.LineNum = line;
  p.Model_start.Res = {100.0};
  return p;
}

std::vector<ModelPositionRecord> Positions(const std::vector<std::pair<double, double>>& xy) {
  std::vector<ModelPositionRecord> list;
  for (const auto& [x, y] : xy) list.push_back(Position(x, y));
  return list;
}

// Drops distance and line flag but keeps the order of the list, so a comparison also checks the
// sorting.
std::vector<std::int32_t> Partners(const std::vector<SciNeighbour>& list) {
  std::vector<std::int32_t> partners;
  for (const SciNeighbour& e : list) partners.push_back(e.partner);
  return partners;
}

// Catches std::runtime_error alone; another exception type escapes and fails the test. The text
// "no error" stands for success, and tables of expected messages rely on it.
std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "no error";
}

TEST(BuildSciConnections, RightTriangleOrderAndNeighbours) {
  // A limit of 0 means no limit, so the hypotenuse stays as an edge.
  const SciConnections c = BuildSciConnections(Positions({{0, 0}, {100, 0}, {0, 100}}), 0.0);
  EXPECT_EQ(c.order, (std::vector<std::int32_t>{2, 1, 0}));
  ASSERT_EQ(c.neighbours.size(), 3u);
  // SCI index 0 is input 2 at (0,100). Its partners are SCI 1, input 1 at (100,0), 141.4 away, and
  // SCI 2, input 0 at the origin, 100 away.
  ASSERT_EQ(Partners(c.neighbours[0]), (std::vector<std::int32_t>{1, 2}));
  EXPECT_NEAR(c.neighbours[0][0].distance, 100.0 * std::sqrt(2.0), 1e-12);
  EXPECT_DOUBLE_EQ(c.neighbours[0][1].distance, 100.0);
  ASSERT_EQ(Partners(c.neighbours[1]), (std::vector<std::int32_t>{2}));
  EXPECT_DOUBLE_EQ(c.neighbours[1][0].distance, 100.0);
  // A link is stored in the list of its lower SCI index, so the last position holds none although
  // it has two neighbours.
  EXPECT_TRUE(c.neighbours[2].empty());
  EXPECT_TRUE(c.neighbours[0][0].same_line);
}

TEST(BuildSciConnections, FewPositionsAndDistanceLimit) {
  // The positions are 50 apart and the limit is 10: the pair is linked all the same, as no
  // position may stay without a neighbour.
  const SciConnections two = BuildSciConnections(Positions({{0, 0}, {30, 40}}), 10.0);
  EXPECT_EQ(two.order, (std::vector<std::int32_t>{1, 0}));
  ASSERT_EQ(Partners(two.neighbours[0]), (std::vector<std::int32_t>{1}));
  EXPECT_DOUBLE_EQ(two.neighbours[0][0].distance, 50.0);

  const SciConnections one = BuildSciConnections(Positions({{5, 5}}), 0.0);
  EXPECT_EQ(one.order, (std::vector<std::int32_t>{0}));
  // A single position still gets its own list, which is empty, so indexing by position works.
  EXPECT_TRUE(one.neighbours[0].empty());

  // Every Delaunay edge is longer than 1: each position links to its nearest one, 0-1 and 2-3 (0 and 1 are
  // no longer isolated when 2 and 3 take their turn).
  const SciConnections nearest = BuildSciConnections(Positions({{0, 0}, {10, 0}, {100, 50}, {100, 70}}), 1.0);
  std::set<std::pair<std::int32_t, std::int32_t>> pairs;
  for (std::size_t k = 0; k < nearest.neighbours.size(); ++k) {
    for (const SciNeighbour& e : nearest.neighbours[k]) {
      // Translates both ends from SCI index back to input index and puts the smaller first, so the
      // comparison does not depend on the SCI order.
      pairs.insert(std::minmax(nearest.order[k], nearest.order[static_cast<std::size_t>(e.partner)]));
    }
  }
  EXPECT_EQ(pairs, (std::set<std::pair<std::int32_t, std::int32_t>>{{0, 1}, {2, 3}}));
}

TEST(BuildSciConnections, CoincidentPositionIsLinkedToItsTwin) {
  std::vector<ModelPositionRecord> p = Positions({{0, 0}, {100, 0}, {0, 100}, {100, 100}, {100, 0}});
  // Gives the second position at (100,0) another line than its twin, input 1, so that their link
  // must report same_line as false.
  p[4].LineNum = 3;
  const SciConnections c = BuildSciConnections(p, 0.0);
  std::vector<std::int32_t> inverse(5);
  for (std::int32_t k = 0; k < 5; ++k) inverse[c.order[k]] = k;
  // One of the twins is triangulated; the other has exactly one neighbour, its twin, at distance 0.
  int twin_links = 0;
  for (std::size_t k = 0; k < c.neighbours.size(); ++k) {
    for (const SciNeighbour& e : c.neighbours[k]) {
      const std::set<std::int32_t> ends = {c.order[k], c.order[static_cast<std::size_t>(e.partner)]};
      // Compared as a set, because either twin may come first in SCI order and hold the link.
      if (ends == std::set<std::int32_t>{1, 4}) {
        ++twin_links;
        EXPECT_EQ(e.distance, 0.0);
        EXPECT_FALSE(e.same_line);
      }
    }
  }
  EXPECT_EQ(twin_links, 1);
}

TEST(BuildSciConnections, DegenerateGeometryIsAnError) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Four default records: missing coordinates count as 0, so they coincide at the origin and end
  // in the same error as a straight line.
  std::vector<ModelPositionRecord> no_coordinates(4);
  const struct {
    const char* name;
    std::vector<ModelPositionRecord> positions;
    std::string message;
  } cases[] = {
      {"collinear", Positions({{0, 0}, {10, 10}, {20, 20}, {35, 35}}), kCollinear},
      {"without coordinates", no_coordinates, kCollinear},
      {"NaN", Positions({{0, 0}, {10, 0}, {0, nan}}),
       "SCI Delaunay triangulation failed: Point 2 has a non-finite coordinate."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // At least three positions are needed to get here, since one or two are handled without a
    // triangulation. The triangulation's own text follows the fixed prefix.
    EXPECT_EQ(ErrorOf([&] { BuildSciConnections(c.positions, 0.0); }), c.message);
  }
}

// A shuffled 30 x 30 grid: the lists hold each Delaunay edge within the limit once, in the list of its lower
// SCI index, and the reverse Cuthill-McKee order brings the band width down to about one grid row.
TEST(BuildSciConnections, GridGraphAndNarrowBand) {
  constexpr int side = 30;
  std::vector<std::pair<double, double>> xy;
  for (int i = 0; i < side; ++i) {
    for (int j = 0; j < side; ++j) xy.push_back({50.0 * i, 50.0 * j});
  }
  // Shuffled with a fixed seed, so the input order gives no help towards a narrow band but the
  // test repeats exactly.
  std::mt19937 rng(3);
  std::shuffle(xy.begin(), xy.end(), rng);
  const std::vector<ModelPositionRecord> positions = Positions(xy);
  const SciConnections c = BuildSciConnections(positions, 60.0);
  std::vector<std::int32_t> sorted = c.order;
  std::sort(sorted.begin(), sorted.end());
  // Sorted, the order must read 0 to 899: each position appears once and none is lost.
  for (int k = 0; k < side * side; ++k) ASSERT_EQ(sorted[k], k);

  int band = 0;
  std::size_t links = 0;
  for (std::size_t k = 0; k < c.neighbours.size(); ++k) {
    const std::vector<SciNeighbour>& list = c.neighbours[k];
    for (std::size_t m = 0; m < list.size(); ++m) {
      ASSERT_GT(list[m].partner, static_cast<std::int32_t>(k));
      if (m > 0) {
        // Strictly increasing partners prove in one step that the list is sorted and free of
        // duplicates.
        ASSERT_GT(list[m].partner, list[m - 1].partner);
      }
      // xy was shuffled before the positions were made from it, so an entry of c.order indexes it
      // directly.
      const auto& a = xy[static_cast<std::size_t>(c.order[k])];
      const auto& b = xy[static_cast<std::size_t>(c.order[static_cast<std::size_t>(list[m].partner)])];
      // The 60 m limit keeps the 50 m grid edges and cuts the diagonals.
      EXPECT_DOUBLE_EQ(list[m].distance, 50.0);
      EXPECT_DOUBLE_EQ(std::hypot(a.first - b.first, a.second - b.second), 50.0);
      // The difference of the two SCI indices is how far the link reaches from the diagonal of the
      // constraint matrix; the largest one is the band width.
      band = std::max(band, list[m].partner - static_cast<int>(k));
      ++links;
    }
  }
  // 30 rows and 30 columns of 29 edges each: 2 * 30 * 29 = 1740 links. The diagonals of 70.7 are
  // above the limit.
  EXPECT_EQ(links, static_cast<std::size_t>(2 * side * (side - 1)));
  // Numbering the grid row by row gives a band of 30; one more is allowed.
  EXPECT_LE(band, side + 1);
}

// The SCI order and lists as the positions they name: entry k holds the coordinates of the position at SCI
// index k, then per neighbour its SCI index, distance bits and line flag.
std::vector<std::vector<double>> Described(const std::vector<ModelPositionRecord>& positions, const SciConnections& c) {
  std::vector<std::vector<double>> rows;
  for (std::size_t k = 0; k < c.order.size(); ++k) {
    const ModelPositionRecord& p = positions[static_cast<std::size_t>(c.order[k])];
    // Holds coordinates instead of file indices, which change with a shuffle. The first row of the
    // right triangle above reads 0, 100, 0, then 1, 141.4, 1 for one neighbour and 2, 100, 1 for
    // the other.
    std::vector<double> row = {p.XYZ[0], p.XYZ[1], static_cast<double>(p.LineNum)};
    for (const SciNeighbour& e : c.neighbours[k])
      row.insert(row.end(), {double(e.partner), e.distance, double(e.same_line)});
    rows.push_back(std::move(row));
  }
  return rows;
}

// The same positions in any file order give the same SCI order and lists, position by position, also on a
// perfect grid (four points on every circle, where the triangulation depends on which point comes first)
// and with a distance limit that leaves positions to the nearest-position rule.
TEST(BuildSciConnections, OrderOfTheFileDoesNotMatter) {
  std::vector<ModelPositionRecord> grid;
  for (int i = 0; i < 12; ++i) {
    // The line number follows the row, so edges along a row have the same_line flag set and edges
    // between rows do not.
    for (int j = 0; j < 12; ++j) grid.push_back(Position(40.0 * j, 40.0 * i, i));
  }
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> u(0.0, 1000.0);
  std::vector<ModelPositionRecord> scattered;
  for (int k = 0; k < 300; ++k) scattered.push_back(Position(u(rng), u(rng), k % 7));
  // On the grid, 45 keeps the edges of 40 and cuts the diagonals of 56.6. For 300 points scattered
  // over 1000 x 1000 a limit of 30 is about half the mean spacing, so many positions lose their
  // Delaunay edges.
  for (auto [positions, limit] : {std::pair{grid, 0.0}, std::pair{grid, 45.0}, std::pair{scattered, 30.0}}) {
    const SciConnections sorted = BuildSciConnections(positions, limit);
    const std::vector<std::vector<double>> expected = Described(positions, sorted);
    for (int shuffle = 0; shuffle < 4; ++shuffle) {
      std::vector<ModelPositionRecord> p = positions;
      std::shuffle(p.begin(), p.end(), rng);
      // The described positions must be the shuffled list the connections were built from, as the
      // order refers to its indices. Equality is exact, without a tolerance on the distances.
      EXPECT_EQ(Described(p, BuildSciConnections(p, limit)), expected) << "shuffle " << shuffle;
    }
  }
}

// A job of positions at the given coordinates, one layer each.
InversionJob MakeJob(std::vector<ModelPositionRecord> positions, bool sci, std::int32_t epsg, bool auto_scale = false,
                     SimpleLogger* logger = nullptr) {
  EngineSettings settings;
  settings.SCI_Contraints = sci;
  settings.LC_AutoScale = auto_scale;
  InputModel input;
  input.N_Layer = 1;
  input.EPSG = epsg;
  input.Model_position = std::move(positions);
  // Taken from the list after the move, so the count and the list agree for every size a test asks
  // for.
  input.N_Model_position = static_cast<std::int32_t>(input.Model_position.size());
  // The constructor does the lateral set-up, so a forbidden EPSG code throws from here.
  return InversionJob(settings, std::move(input), logger, {});
}

std::vector<ModelPositionRecord> Triangle() { return Positions({{0, 0}, {100, 0}, {0, 100}}); }

TEST(SetupLateralConstraints, EpsgRulesByMode) {
  const std::string sci_error =
      "SCI constraints require projected coordinates (UTM), but EPSG {} is geographic/invalid.";
  const std::string lci_error =
      "LCI with LC_AutoScale requires projected coordinates (UTM), but EPSG {} is geographic/invalid.";
  // Puts the code in place of the braces, so the table can name the rule and the code separately.
  auto with = [](std::string text, std::int32_t code) {
    return text.replace(text.find("{}"), 2, std::to_string(code));
  };
  const struct {
    int positions;
    bool sci;
    bool auto_scale;
    std::int32_t epsg;
    std::string message;
  } cases[] = {
      {3, true, false, 4326, with(sci_error, 4326)},
      {3, true, false, 0, with(sci_error, 0)},
      {3, true, false, -1, with(sci_error, -1)},
      {4, true, false, 4807, with(sci_error, 4807)},
      {3, true, false, 32632, ""},
      {3, true, false, 25832, ""},
      {3, true, false, 2056, ""},
      {3, true, false, 3857, ""},
      {2, true, true, 4326, with(lci_error, 4326)},
      {2, true, false, 4326, ""},
      {1, true, true, 4326, ""},
      {3, false, true, 0, with(lci_error, 0)},
      {3, false, false, 4326, ""},
      {1, false, true, 4326, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.positions) + " positions, EPSG " + std::to_string(c.epsg));
    std::vector<ModelPositionRecord> p = Triangle();
    // The fourth corner is added first and the list then cut to the wanted length, so one base set
    // serves the cases with 1 to 4 positions.
    p.push_back(Position(100, 100));
    p.resize(static_cast<std::size_t>(c.positions));
    // The job itself is discarded. The cases with two positions show that SCI falls back before
    // its EPSG rule: with auto scale the LCI message appears, without it there is no error at all.
    const std::string error = ErrorOf([&] { MakeJob(p, c.sci, c.epsg, c.auto_scale); });
    EXPECT_EQ(error, c.message.empty() ? "no error" : c.message);
  }
}

TEST(SetupLateralConstraints, ModeLinesAndSettingsChanges) {
  SimpleLogger logger("test", LogLevel::info);
  // Only one capture may be open at a time, so each one is closed by GetCapturedStdout before the
  // next begins.
  testing::internal::CaptureStdout();
  {
    const InversionJob sci = MakeJob(Triangle(), true, 32632, false, &logger);
    EXPECT_TRUE(sci.state.sci_active);
    // The job was made with auto scale off; SCI mode switches it on.
    EXPECT_TRUE(sci.config.settings.LC_AutoScale);
    EXPECT_TRUE(sci.config.settings.SCI_Contraints);
    EXPECT_EQ(sci.state.sci_order, (std::vector<std::int32_t>{2, 1, 0}));
    // The positions themselves were moved: index 0 now holds input 2 at (0,100).
    EXPECT_EQ(sci.input.Model_position[0].XYZ[1], 100.0);
  }
  const std::string sci_log = testing::internal::GetCapturedStdout();
  EXPECT_THAT(sci_log, HasSubstr("Lateral constraint mode     : SCI\n"));
  EXPECT_THAT(sci_log, Not(HasSubstr("LCI")));

  for (int n : {0, 1, 2}) {
    std::vector<ModelPositionRecord> p = Triangle();
    p.resize(static_cast<std::size_t>(n));
    testing::internal::CaptureStdout();
    EngineSettings settings;
    settings.SCI_Contraints = true;
    InputModel input;
    input.N_Layer = 1;
    // A geographic code, which SCI would refuse. That a job with one or two positions is still
    // built shows the fallback comes first.
    input.EPSG = 4326;
    input.Model_position = p;
    // The job constructor refuses an empty job; the set-up itself falls back before any EPSG rule.
    if (n == 0) {
      EXPECT_EQ(ErrorOf([&] { InversionJob job(settings, input, &logger, {}); }),
                "The job has no model positions: Model_position must hold at least one position.");
      // Closes the capture before the continue; otherwise the next pass would try to open a second
      // one.
      testing::internal::GetCapturedStdout();
      continue;
    }
    const InversionJob job(settings, input, &logger, {});
    const std::string log = testing::internal::GetCapturedStdout();
    // The fallback is written back into the job's settings, so later readers see LCI as if SCI had
    // never been asked for.
    EXPECT_FALSE(job.config.settings.SCI_Contraints);
    EXPECT_FALSE(job.state.sci_active);
    EXPECT_TRUE(job.state.sci_order.empty());
    // Compares the complete output, so an additional line or another order of the two would fail
    // too.
    EXPECT_EQ(log,
              "[WARN ] SCI requires at least three model positions. Falling back to LCI-mode.\n"
              "Lateral constraint mode     : LCI\n");
  }

  // Thickness inversion switches LC_ElevationRef off, with a line; smooth models keep it silently.
  for (bool smooth : {false, true}) {
    EngineSettings settings;
    settings.LC_ElevationRef = true;
    InputModel input;
    input.N_Layer = 1;
    input.Smooth_model = smooth;
    input.Model_position = {Position(0, 0)};
    testing::internal::CaptureStdout();
    const InversionJob job(settings, input, &logger, {});
    const std::string log = testing::internal::GetCapturedStdout();
    // The setting survives only in the smooth model, which is why the loop variable itself is the
    // expected value.
    EXPECT_EQ(job.config.settings.LC_ElevationRef, smooth);
    EXPECT_EQ(log, std::string(smooth ? ""
                                      : "Thickness inversion disables LC_ElevationRef; using depth-referenced "
                                        "constraints.\n") +
                       "Lateral constraint mode     : LCI\n");
  }
}

TEST(SetupLateralConstraints, RestoreReturnsPositionsAndModelsToFileOrder) {
  std::vector<ModelPositionRecord> p = Triangle();
  // The station number serves as a tag of the file index and travels with the record through each
  // reordering.
  for (std::int32_t i = 0; i < 3; ++i) p[static_cast<std::size_t>(i)].StaNum = i;
  // The job gets a copy, so p stays in file order and is used again for the LCI job below.
  InversionJob job = MakeJob(p, true, 32632);
  ASSERT_TRUE(job.state.sci_active);
  std::vector<InversionModel> models(3);
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(job.input.Model_position[k].StaNum, 2 - static_cast<std::int32_t>(k));
    // Each model carries the tag of the position at the same SCI index, so a model that parts from
    // its position shows up later.
    models[k].res = {static_cast<double>(job.input.Model_position[k].StaNum)};
  }

  // A list of another length is left alone.
  std::vector<InversionModel> short_list(2);
  short_list[0].res = {7.0};
  // Two models against three positions: the order cannot be applied, so the list must come back
  // unchanged.
  PermuteInversionModels(job, short_list);
  EXPECT_EQ(short_list[0].res, (std::vector<double>{7.0}));

  // The models go first, because this call works only while sci_active is set and leaves the flag
  // alone. After ReorderJobPositions they would stay in SCI order.
  PermuteInversionModels(job, models);
  EXPECT_TRUE(job.state.sci_active);
  ReorderJobPositions(job);
  EXPECT_FALSE(job.state.sci_active);
  // The order outlives the restore; the flag, not an empty order, marks that the positions are
  // back in file order.
  EXPECT_EQ(job.state.sci_order, (std::vector<std::int32_t>{2, 1, 0}));
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(job.input.Model_position[i].StaNum, static_cast<std::int32_t>(i));
    // Model i carries tag i again, matching position i: index 0 held tag 2 before the restore.
    EXPECT_EQ(models[i].res, (std::vector<double>{static_cast<double>(i)}));
  }

  // Once restored, both calls leave everything as it is.
  std::swap(models[0], models[2]);
  // The swap has put the models out of order on purpose: a second permutation would bring tag 0
  // back to the front, so finding 2 there proves that nothing was moved.
  PermuteInversionModels(job, models);
  ReorderJobPositions(job);
  EXPECT_EQ(models[0].res, (std::vector<double>{2.0}));
  EXPECT_EQ(job.input.Model_position[0].StaNum, 0);

  // An LCI job never reorders.
  InversionJob lci = MakeJob(p, false, 0);
  // sci_active was never set for this job, so the positions keep their file order.
  ReorderJobPositions(lci);
  EXPECT_EQ(lci.input.Model_position[0].StaNum, 0);
}

}  // namespace
}  // namespace inversion
