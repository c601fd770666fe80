// The sweep-hull triangulation against brute-force geometry in long double: orientation, twin half-edges,
// empty circumcircles, a convex hull that holds every point and the triangle count 2n - 2 - h.
#include "engine/inversion/lateral/delaunay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace inversion {
namespace {

using Real = long double;

// Judges DelaunayTriangulate by its result alone, without a stored mesh to compare with.
// UniformPoints and the hand-built sets supply flat arrays x0, y0, x1, y1, and so on;
// ExpectDelaunay triangulates such an array and re-derives orientation, twins, hull and
// circumcircles with Cross in long double. Its checks build on one another: the ASSERT macros
// leave the function at the first failure, so later index and division steps can rely on the
// earlier ones. The remaining tests fix what geometry leaves open: the diagonal of a square,
// duplicates, the exact error texts and the way LinkHalfEdge grows its list.
constexpr const char* kDegeneracy =
    "Geometrical degeneracy in the Delaunay triangulation (e.g. all positions on a perfect straight line)";

// Twice the signed area of a-b-c: positive when c lies left of the direction a to b, negative when
// it lies right. Each coordinate is widened before the subtraction, so the differences are not
// first rounded to double.
Real Cross(const std::vector<double>& p, std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  const Real ax = p[2 * a], ay = p[2 * a + 1];
  return (Real(p[2 * b]) - ax) * (Real(p[2 * c + 1]) - ay) - (Real(p[2 * b + 1]) - ay) * (Real(p[2 * c]) - ax);
}

// Every property of a valid Delaunay triangulation of points that are pairwise distinct. `scale` is the
// coordinate extent, for the tolerances of the collinearity and circle tests.
void ExpectDelaunay(const std::vector<double>& p, double scale) {
  const std::uint64_t n = p.size() / 2;
  const DelaunayTriangulation d = DelaunayTriangulate(p);
  const std::vector<std::uint64_t>& tv = d.triangle_vertices;
  ASSERT_EQ(tv.size() % 3, 0u);
  ASSERT_EQ(d.opposite.size(), tv.size());
  const std::uint64_t triangles = tv.size() / 3;
  // Cross has the unit of an area, so the tolerance grows with the square of the extent: 1e-6 for
  // a scale of 1000.
  const Real area_tolerance = 1e-12L * scale * scale;

  std::vector<char> used(n, 0);
  std::uint64_t hull_edges = 0;
  for (std::uint64_t h = 0; h < tv.size(); ++h) {
    used[tv[h]] = 1;
    // Successor within the same triangle, wrapping at its third corner: h = 3 gives 4, h = 5 gives
    // 5 - 2 + 0 = 3.
    const std::uint64_t next = h - h % 3 + (h + 1) % 3;
    const std::uint64_t o = d.opposite[h];
    if (o == kNoIndex) {
      ++hull_edges;
      continue;
    }
    ASSERT_LT(o, tv.size());
    ASSERT_EQ(d.opposite[o], h) << "twins are not mutual";
    // The twin must start where h ends, and the check after it requires it to end where h starts.
    // Both triangles turn the same way, so they run along their common edge in opposite
    // directions.
    ASSERT_EQ(tv[o], tv[next]) << "twin does not run the other way";
    ASSERT_EQ(tv[o - o % 3 + (o + 1) % 3], tv[h]);
  }
  // Holds only for pairwise distinct input, since a duplicate is left out of the triangles.
  EXPECT_EQ(std::count(used.begin(), used.end(), 1), static_cast<std::ptrdiff_t>(n)) << "a point was left out";
  for (std::uint64_t t = 0; t < triangles; ++t) {
    // Strictly below the negative tolerance, so a sliver of zero area fails as well as one that
    // turns the wrong way.
    ASSERT_LT(Cross(p, tv[3 * t], tv[3 * t + 1], tv[3 * t + 2]), -area_tolerance)
        << "triangle " << t << " is not clockwise (x east, y north)";
  }

  // Hull: the hull_after cycle from hull_start, with the same edges as the half-edges without a twin.
  std::vector<std::uint64_t> hull;
  std::uint64_t e = d.hull_start;
  do {
    hull.push_back(e);
    // Ends the walk when hull_after runs into a cycle that never comes back to hull_start; a
    // proper hull visits at most n points.
    ASSERT_LE(hull.size(), n);
    e = d.hull_after[e];
  } while (e != d.hull_start);
  const std::uint64_t h = hull.size();
  EXPECT_EQ(h, hull_edges);
  std::set<std::pair<std::uint64_t, std::uint64_t>> boundary;
  for (std::uint64_t k = 0; k < tv.size(); ++k) {
    // The pairs are directed, so the look-up below also proves that the hull cycle runs the same
    // way round as the triangles.
    if (d.opposite[k] == kNoIndex) boundary.insert({tv[k], tv[k - k % 3 + (k + 1) % 3]});
  }
  for (std::uint64_t k = 0; k < h; ++k) {
    const std::uint64_t a = hull[k], b = hull[(k + 1) % h], c = hull[(k + 2) % h];
    EXPECT_TRUE(boundary.count({a, b})) << "hull edge " << a << "-" << b << " is no triangle edge";
    // Three hull points in a row may be collinear, as along the side of a grid; only a real left
    // turn fails.
    EXPECT_LE(Cross(p, a, b, c), area_tolerance) << "hull turns the wrong way at " << b;
  }
  for (std::uint64_t k = 0; k < h; ++k) {
    const std::uint64_t a = hull[k], b = hull[(k + 1) % h];
    for (std::uint64_t q = 0; q < n; ++q) {
      // On a clockwise hull the inside is to the right of each edge, so no point may have a cross
      // product above the tolerance.
      ASSERT_LE(Cross(p, a, b, q), area_tolerance) << "point " << q << " lies outside hull edge " << a << "-" << b;
    }
  }
  // Euler's formula with h points on the boundary. The 40 x 40 grid below has h = 156, which gives
  // 3200 - 2 - 156 = 3042 triangles, two for each of its 39 x 39 cells.
  EXPECT_EQ(triangles, 2 * n - 2 - h);

  // Empty circumcircles, by exhaustive search over the points whose x lies within the circle's reach.
  std::vector<std::uint64_t> by_x(n);
  for (std::uint64_t i = 0; i < n; ++i) by_x[i] = i;
  // Sorted by x, a circle needs to be tested only against the points between centre_x - r and
  // centre_x + r instead of all n.
  std::sort(by_x.begin(), by_x.end(), [&](auto a, auto b) { return p[2 * a] < p[2 * b]; });
  for (std::uint64_t t = 0; t < triangles; ++t) {
    const std::uint64_t v[3] = {tv[3 * t], tv[3 * t + 1], tv[3 * t + 2]};
    const Real ax = p[2 * v[0]], ay = p[2 * v[0] + 1];
    const Real bx = Real(p[2 * v[1]]) - ax, by = Real(p[2 * v[1] + 1]) - ay;
    const Real cx = Real(p[2 * v[2]]) - ax, cy = Real(p[2 * v[2] + 1]) - ay;
    // The circumcentre is solved relative to the first corner, which keeps large offsets out of
    // the squares. det is twice the cross product checked above, so it is not zero here. Corners
    // (0,0), (0,1), (1,0) give det = -2 and the centre (0.5, 0.5).
    const Real det = 2 * (bx * cy - by * cx);
    const Real ux = (cy * (bx * bx + by * by) - by * (cx * cx + cy * cy)) / det;
    const Real uy = (bx * (cx * cx + cy * cy) - cx * (bx * bx + by * by)) / det;
    const Real r2 = ux * ux + uy * uy;
    const Real r = std::sqrt(r2);
    const Real centre_x = ax + ux, centre_y = ay + uy;
    auto lo = std::lower_bound(by_x.begin(), by_x.end(), centre_x - r,
                               [&](std::uint64_t i, Real x) { return Real(p[2 * i]) < x; });
    for (auto it = lo; it != by_x.end() && Real(p[2 * *it]) <= centre_x + r; ++it) {
      const std::uint64_t q = *it;
      if (q == v[0] || q == v[1] || q == v[2]) continue;
      const Real dx = Real(p[2 * q]) - centre_x, dy = Real(p[2 * q + 1]) - centre_y;
      // The slack lets a fourth point on the same circle pass, as in grids, where rounding may put
      // it slightly inside.
      ASSERT_GE(dx * dx + dy * dy, r2 - 1e-9L * r2 - area_tolerance)
          << "point " << q << " lies inside the circumcircle of triangle " << t;
    }
  }
}

// The generator is seeded on each call, so equal arguments give the same points again.
std::vector<double> UniformPoints(std::size_t n, unsigned seed, double extent) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(0.0, extent);
  std::vector<double> p(2 * n);
  for (double& v : p) v = u(rng);
  return p;
}

TEST(DelaunayTriangulate, RandomPointSetsAreDelaunay) {
  const struct {
    std::size_t n;
    unsigned seed;
    double extent;
  } cases[] = {{100, 1, 1.0}, {1000, 7, 5000.0}, {10000, 42, 1e5}, {3000, 3, 1e-3}};
  // The extents run from 1e-3 to 1e5; each is passed on as the scale, so the tolerances follow the
  // size of the set.
  for (const auto& c : cases) {
    SCOPED_TRACE("n = " + std::to_string(c.n) + ", seed " + std::to_string(c.seed));
    ExpectDelaunay(UniformPoints(c.n, c.seed, c.extent), c.extent);
  }
}

// Projected coordinates far from the origin (UTM northings) and clustered survey lines.
TEST(DelaunayTriangulate, OffsetAndClusteredPointsAreDelaunay) {
  std::vector<double> utm = UniformPoints(2000, 11, 2000.0);
  for (std::size_t i = 0; i < utm.size(); i += 2) {
    utm[i] += 500000.0;
    utm[i + 1] += 5800000.0;
  }
  // The scale is the spread of the points, not their offset of millions, which would loosen the
  // area tolerance by orders of magnitude.
  ExpectDelaunay(utm, 2000.0);

  std::mt19937_64 rng(5);
  std::normal_distribution<double> jitter(0.0, 0.5);
  std::vector<double> lines;
  for (int line = 0; line < 20; ++line) {
    for (int station = 0; station < 100; ++station) {
      lines.push_back(10.0 * station + jitter(rng));
      lines.push_back(200.0 * line + jitter(rng));
    }
  }
  ExpectDelaunay(lines, 4000.0);
}

// Regular grids and points on a circle are full of co-circular quadruples: the flips must still end.
TEST(DelaunayTriangulate, CocircularPointsGiveAValidTriangulation) {
  std::vector<double> grid;
  for (int i = 0; i < 40; ++i) {
    for (int j = 0; j < 40; ++j) {
      grid.push_back(25.0 * i);
      grid.push_back(25.0 * j);
    }
  }
  // The corners of each cell share a circle, so either diagonal is valid and the check must accept
  // both.
  ExpectDelaunay(grid, 1000.0);

  std::vector<double> circle;
  for (int k = 0; k < 64; ++k) {
    circle.push_back(100.0 * std::cos(2 * std::numbers::pi * k / 64));
    circle.push_back(100.0 * std::sin(2 * std::numbers::pi * k / 64));
  }
  // With the centre added, no circle through three rim points is empty, so a fan is the only
  // answer: 2 * 65 - 2 - 64 = 64 triangles.
  circle.push_back(0.0);
  circle.push_back(0.0);
  ExpectDelaunay(circle, 200.0);
}

TEST(DelaunayTriangulate, SquareKeepsTheSeedDiagonal) {
  const std::vector<double> square = {0, 0, 1, 0, 1, 1, 0, 1};
  const DelaunayTriangulation d = DelaunayTriangulate(square);
  ASSERT_EQ(d.triangle_vertices.size(), 6u);
  std::set<std::uint64_t> first(d.triangle_vertices.begin(), d.triangle_vertices.begin() + 3);
  std::set<std::uint64_t> second(d.triangle_vertices.begin() + 3, d.triangle_vertices.end());
  std::vector<std::uint64_t> shared;
  std::set_intersection(first.begin(), first.end(), second.begin(), second.end(), std::back_inserter(shared));
  // Both diagonals satisfy the circle test; this pins the tie to 0-2, the corners common to both
  // triangles.
  EXPECT_EQ(shared, (std::vector<std::uint64_t>{0, 2}));
}

TEST(DelaunayTriangulate, DuplicatePointsAreLeftOut) {
  std::vector<double> p = UniformPoints(200, 9, 100.0);
  const std::vector<double> unique = p;
  // Appends point 5, point 10 and point 5 again, each being two consecutive values of the array:
  // 203 points, of which 200 are distinct.
  p.insert(p.end(), {unique[10], unique[11], unique[20], unique[21], unique[10], unique[11]});
  const DelaunayTriangulation d = DelaunayTriangulate(p);
  const DelaunayTriangulation reference = DelaunayTriangulate(unique);
  EXPECT_EQ(d.triangle_vertices.size(), reference.triangle_vertices.size());
  std::set<std::uint64_t> vertices(d.triangle_vertices.begin(), d.triangle_vertices.end());
  EXPECT_EQ(vertices.size(), 200u);
}

TEST(DelaunayTriangulate, DegenerateInputIsAnError) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> on_line;
  for (int i = 0; i < 50; ++i) {
    on_line.push_back(i);
    // Small whole numbers are exact in double, so these points lie on the line without any
    // rounding.
    on_line.push_back(2.0 * i - 7.0);
  }
  const struct {
    const char* name;
    std::vector<double> points;
    std::string message;
  } cases[] = {
      {"no point", {}, kDegeneracy},
      {"one point", {1, 2}, kDegeneracy},
      {"two points", {0, 0, 3, 4}, kDegeneracy},
      {"collinear", {0, 0, 1, 1, 2, 2, 3, 3, 5, 5}, kDegeneracy},
      {"fifty on a line", on_line, kDegeneracy},
      {"all coincident", {0, 0, 0, 0, 0, 0, 0, 0}, kDegeneracy},
      {"two distinct", {0, 0, 1, 0, 0, 0, 1, 0}, kDegeneracy},
      {"too large to square", {0, 0, 1e200, 0, 0, 1e200, 1e200, 1e200}, kDegeneracy},
      {"NaN", {0, 0, 1, 0, nan, 1}, "Point 2 has a non-finite coordinate."},
      {"infinite", {0, 0, inf, 0, 0, 1}, "Point 1 has a non-finite coordinate."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      DelaunayTriangulate(c.points);
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
      // The whole text is compared, including the zero-based index of the point with the bad
      // coordinate.
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
}

// Points a rounding error away from a line: either a valid triangulation or the degeneracy error, and
// never a hang.
TEST(DelaunayTriangulate, NearlyCollinearPointsEndInAResultOrTheDegeneracyError) {
  std::mt19937_64 rng(17);
  std::uniform_real_distribution<double> u(0.0, 1000.0);
  for (double noise : {1e-13, 1e-10, 1e-7}) {
    std::vector<double> p;
    for (int i = 0; i < 500; ++i) {
      const double x = u(rng);
      p.push_back(x);
      p.push_back(0.5 * x + noise * (u(rng) - 500.0));
    }
    try {
      // ExpectDelaunay would be too strict here: at noise 1e-13 the points stray at most about
      // 5e-11 from the line, and such triangles fall below its area tolerance. Only the pairing of
      // the twins is checked.
      const DelaunayTriangulation d = DelaunayTriangulate(p);
      for (std::uint64_t h = 0; h < d.opposite.size(); ++h) {
        if (d.opposite[h] != kNoIndex) {
          ASSERT_EQ(d.opposite[d.opposite[h]], h);
        }
      }
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()), kDegeneracy);
    }
  }
}

TEST(LinkHalfEdge, RefusesAnIndexBeyondTheNextNewHalfEdge) {
  DelaunayTriangulation d;
  // An index equal to the current size appends an entry, and a real partner gets its back link in
  // the same call: linking 1 to 0 also sets entry 0 to 1. Index 5 would leave a gap after two
  // entries, so it is refused.
  LinkHalfEdge(d, 0, kNoIndex);
  LinkHalfEdge(d, 1, 0);
  EXPECT_EQ(d.opposite, (std::vector<std::uint64_t>{1, 0}));
  try {
    LinkHalfEdge(d, 5, kNoIndex);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Cannot link edge");
  }
}

}  // namespace
}  // namespace inversion
