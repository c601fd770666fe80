/*
 * Interpolates a radial response to the points of a loop and integrates it along the edges. The
 * node step takes logarithms of the radii and finds the interval of each point; the value step
 * fits a cubic through the node values and weights the result; the finish step fits a second cubic
 * along each edge and sums its exact integral. The steps pass their results on through the shared
 * table, so they must run in that order with the same count and geometry. Several value columns
 * can reuse one node step.
 */
#include "engine/forward/fht/loop_interpolation.h"

#include <algorithm>
#include <cmath>

namespace inversion {
namespace {

// Slopes of values y at abscissae x (one-sided at the ends, central inside, 0 for a zero divisor),
// ends extrapolated linearly when there are more than two points.
void HermiteSlopes(int count, const double* x, const double* y, double* slope) {
  auto quotient = [](double dy, double dx) { return dx != 0.0 ? dy / dx : 0.0; };
  if (count < 2) {
    if (count == 1) slope[0] = 0.0;
    return;
  }
  slope[0] = quotient(y[1] - y[0], x[1] - x[0]);
  for (int i = 1; i < count - 1; ++i) slope[i] = quotient(y[i + 1] - y[i - 1], x[i + 1] - x[i - 1]);
  slope[count - 1] = quotient(y[count - 1] - y[count - 2], x[count - 1] - x[count - 2]);
  if (count > 2) {
    // A one-sided quotient is the slope at the middle of its interval, so it is carried half a
    // step outwards. For y = x^2 at 0, 1, 2 the quotient 1 and the central slope 2 give 2 * 1 - 2
    // = 0, the true slope at 0.
    slope[0] = 2.0 * slope[0] - slope[1];
    slope[count - 1] = 2.0 * slope[count - 1] - slope[count - 2];
  }
}

// Sizes the per-point vectors to the geometry's point count and returns that count.
std::size_t SizePointTables(LogInterpolationTable& table, const SegmentedLoopGeometry& geometry) {
  const std::size_t q = geometry.pointDistance.size();
  table.pointValue.resize(q);
  table.weightedValue.resize(q);
  table.pointInterval.resize(q);
  table.pointOffset.resize(q);
  return q;
}

}  // namespace

void SizeLogInterpolationTable(LogInterpolationTable& table, const SegmentedLoopGeometry& geometry) {
  SizePointTables(table, geometry);
  int p = 0;
  if (!geometry.edgeSegments.empty()) {
    p = *std::max_element(geometry.edgeSegments.begin(), geometry.edgeSegments.end()) + 1;
  }
  p = std::max(p, 0);
  table.edgeAbscissa.resize(p);
  table.edgeValue.resize(p);
  table.edgeSlope.resize(p);
  // There is one interval fewer than points; the clamp keeps an empty table from asking for size
  // -1.
  table.edgeWidth.resize(std::max(p - 1, 0));
  table.edgeDiff.resize(std::max(p - 1, 0));
}

void InitLogInterpolationNodes(int count, const double* radii, LogInterpolationTable& table,
                               const SegmentedLoopGeometry& geometry) {
  const std::size_t q = SizePointTables(table, geometry);
  if (count < 1) {
    std::fill(table.pointValue.begin(), table.pointValue.end(), 0.0);
    std::fill(table.weightedValue.begin(), table.weightedValue.end(), 0.0);
    std::fill(table.pointInterval.begin(), table.pointInterval.end(), -1);
    std::fill(table.pointOffset.begin(), table.pointOffset.end(), 0.0);
    return;
  }
  table.logNode.resize(count);
  table.nodeSlope.resize(count);
  table.logStep.resize(count - 1);
  table.valueStep.resize(count - 1);
  // The radii must be positive and ascending: the range test and the bisection below rely on
  // ordered logarithms.
  for (int i = 0; i < count; ++i) table.logNode[i] = std::log(radii[i]);
  for (int i = 0; i + 1 < count; ++i) table.logStep[i] = table.logNode[i + 1] - table.logNode[i];
  const double* node = table.logNode.data();
  for (std::size_t i = 0; i < q; ++i) {
    const double b = geometry.pointLogDistance[i];
    // Written as negated comparisons so that a NaN distance also counts as outside the range.
    if (!(b >= node[0]) || !(b <= node[count - 1])) {
      table.pointInterval[i] = -1;
      table.pointOffset[i] = 0.0;
      continue;
    }
    int lo = 0, hi = count - 1;
    if (count >= 3) {
      // Keeps node[lo] <= b while halving the bracket. For nodes 0, 1, 2, 3 and b = 2.5, lo goes
      // 0, 1, 2 and the offset becomes 0.5.
      while (hi - lo >= 2) {
        const int mid = (lo + hi) / 2;
        if (b >= node[mid]) {
          lo = mid;
        } else {
          hi = mid;
        }
      }
    }
    // A point on the last node belongs to the last interval with a full step as offset, so with
    // two or more nodes c + 1 is still a valid node.
    const int c = std::min(lo, std::max(count - 2, 0));
    table.pointInterval[i] = c;
    table.pointOffset[i] = b - node[c];
  }
}

void SetInterpolationValues(int count, const double* p, LogInterpolationTable& table,
                            const SegmentedLoopGeometry& geometry) {
  const std::size_t q = SizePointTables(table, geometry);
  if (count < 1) {
    std::fill(table.pointValue.begin(), table.pointValue.end(), 0.0);
    std::fill(table.weightedValue.begin(), table.weightedValue.end(), 0.0);
    return;
  }
  // A single node gives a constant response, applied even to points marked as outside the range.
  if (count == 1) {
    std::fill(table.pointValue.begin(), table.pointValue.end(), p[0]);
  } else {
    for (int i = 0; i + 1 < count; ++i) table.valueStep[i] = p[i + 1] - p[i];
    HermiteSlopes(count, table.logNode.data(), p, table.nodeSlope.data());
    for (std::size_t i = 0; i < q; ++i) {
      const int c = table.pointInterval[i];
      // No extrapolation: a point beyond the nodes contributes nothing.
      if (c < 0) {
        table.pointValue[i] = 0.0;
        continue;
      }
      const double h = table.logStep[c];
      // Repeated radii give a zero step, which the cubic would divide by.
      if (h == 0.0) {
        table.pointValue[i] = p[c];
        continue;
      }
      const double t = table.pointOffset[i];
      const double delta = table.valueStep[c];
      const double g0 = table.nodeSlope[c];
      const double g1 = table.nodeSlope[c + 1];
      // The cubic meets both node values and both slopes. With h = 1, values 0 and 1 and slopes 0
      // and 2, the coefficients are 1 and 0, leaving t^2.
      table.pointValue[i] = p[c] + g0 * t + ((3.0 * delta - (2.0 * g0 + g1) * h) / (h * h)) * t * t +
                            (((g0 + g1) * h - 2.0 * delta) / (h * h * h)) * t * t * t;
    }
  }
  for (std::size_t i = 0; i < q; ++i) {
    const double d = geometry.pointDistance[i];
    table.weightedValue[i] = d > 0.0 ? table.pointValue[i] * geometry.pointPerpendicular[i] / d : 0.0;
  }
}

double FinishInterpolationTable(LogInterpolationTable& table, const SegmentedLoopGeometry& geometry) {
  double sum = 0.0;
  std::size_t offset = 0;
  for (std::size_t e = 0; e < geometry.edgeSegments.size(); ++e) {
    const int m = geometry.edgeSegments[e];
    // An edge without sub-segments still owns m + 1 points, which must be passed over to keep
    // offset aligned with the next edge.
    if (m <= 0) {
      offset += static_cast<std::size_t>(m + 1);
      continue;
    }
    if (offset + m + 1 > table.weightedValue.size()) break;
    const int points = m + 1;
    // The edge vectors grow but do not shrink here, so they may be longer than this edge; the
    // loops go by points, not by size.
    if (table.edgeAbscissa.size() < static_cast<std::size_t>(points)) {
      table.edgeAbscissa.resize(points);
      table.edgeValue.resize(points);
      table.edgeSlope.resize(points);
      table.edgeWidth.resize(points - 1);
      table.edgeDiff.resize(points - 1);
    }
    double* s = table.edgeAbscissa.data();
    double* y = table.edgeValue.data();
    double* g = table.edgeSlope.data();
    for (int k = 0; k < points; ++k) {
      s[k] = k * geometry.edgeStep[e];
      y[k] = table.weightedValue[offset + k];
    }
    for (int k = 0; k < m; ++k) {
      table.edgeWidth[k] = s[k + 1] - s[k];
      table.edgeDiff[k] = y[k + 1] - y[k];
    }
    HermiteSlopes(points, s, y, g);
    for (int k = 0; k < m; ++k) {
      const double w = table.edgeWidth[k];
      if (w == 0.0) continue;
      const double delta = table.edgeDiff[k];
      // Exact integral of the edge cubic over one width. For values 0 and 1, slopes 0 and 2 and w
      // = 1 it gives 1/3, the integral of t^2.
      sum += y[k] * w + g[k] * w * w / 2.0 + (3.0 * delta - (2.0 * g[k] + g[k + 1]) * w) * w / 3.0 +
             ((g[k] + g[k + 1]) * w - 2.0 * delta) * w / 4.0;
    }
    offset += static_cast<std::size_t>(points);
  }
  // Reversing the corner order flips the sign of both the perpendicular distances and the area, so
  // the quotient keeps its sign.
  return sum / geometry.area;
}

double BuildLogInterpolationTable(int count, const double* radii, const double* values, LogInterpolationTable& table,
                                  const SegmentedLoopGeometry& geometry) {
  if (geometry.area == 0.0) return 0.0;
  InitLogInterpolationNodes(count, radii, table, geometry);
  SetInterpolationValues(count, values, table, geometry);
  return FinishInterpolationTable(table, geometry);
}

double BuildLogInterpolationTableFromRecord(const FhtResponseBuffer& result, LogInterpolationTable& table,
                                            const SegmentedLoopGeometry& geometry) {
  return BuildLogInterpolationTable(result.count, result.abscissae.data(), result.values.data(), table, geometry);
}

void BuildLogInterpolationTablesForColumns(const FhtResponseBuffer& result, LogInterpolationTable& table,
                                           const SegmentedLoopGeometry& geometry, int columns, double* out) {
  InitLogInterpolationNodes(result.count, result.abscissae.data(), table, geometry);
  for (int j = 0; j < columns; ++j) {
    // Columns lie one after the other: with count 15, column 2 starts at value 30. The node
    // logarithms and point intervals stay valid because the columns share the abscissae.
    SetInterpolationValues(result.count, result.values.data() + static_cast<std::size_t>(j) * result.count, table,
                           geometry);
    out[j] = FinishInterpolationTable(table, geometry);
  }
}

}  // namespace inversion
