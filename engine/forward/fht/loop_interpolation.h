// Integration of a radial response F(rho) along the edges of a polygonal loop: F is known at node
// radii (transform outputs), interpolated in ln(rho) at every discretisation point of the loop by a
// cubic Hermite rule, weighted by (perpendicular distance of the edge line) / rho, integrated edge by
// edge and divided by the signed loop area.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/forward/fht/hankel_transform.h"

namespace inversion {

// The discretised loop; the points of edge e follow those of the edges before it.
struct SegmentedLoopGeometry {
  std::vector<double> pointDistance;       // receiver -> point, m
  std::vector<double> pointLogDistance;    // ln of pointDistance
  std::vector<double> pointPerpendicular;  // signed distance receiver -> edge line (positive: receiver left of edge)
  std::vector<double> edgeStep;            // point spacing along each edge, m
  std::vector<std::int32_t> edgeSegments;  // sub-segments N of each edge (N + 1 points)
  double minDistance = 0.0;
  double maxDistance = 0.0;
  double area = 0.0;  // signed, positive for counter-clockwise corners
};

// Work table of one thread; keeps its storage between calls.
struct LogInterpolationTable {
  std::vector<double> logNode;
  std::vector<double> logStep;
  std::vector<double> valueStep;
  std::vector<double> nodeSlope;
  std::vector<double> pointValue;
  std::vector<double> weightedValue;
  std::vector<std::int32_t> pointInterval;  // -1 outside the node range
  std::vector<double> pointOffset;
  std::vector<double> edgeAbscissa;
  std::vector<double> edgeValue;
  std::vector<double> edgeWidth;
  std::vector<double> edgeDiff;
  std::vector<double> edgeSlope;
};

// Sizes the table for the geometry (point vectors to the point count, edge vectors to the longest edge).
void SizeLogInterpolationTable(LogInterpolationTable& table, const SegmentedLoopGeometry& geometry);

void InitLogInterpolationNodes(int count, const double* radii, LogInterpolationTable& table,
                               const SegmentedLoopGeometry& geometry);
void SetInterpolationValues(int count, const double* values, LogInterpolationTable& table,
                            const SegmentedLoopGeometry& geometry);
// Edge integral of the weighted values divided by the area.
double FinishInterpolationTable(LogInterpolationTable& table, const SegmentedLoopGeometry& geometry);

// The three steps in order; 0 when the area is 0.
double BuildLogInterpolationTable(int count, const double* radii, const double* values, LogInterpolationTable& table,
                                  const SegmentedLoopGeometry& geometry);
double BuildLogInterpolationTableFromRecord(const FhtResponseBuffer& result, LogInterpolationTable& table,
                                            const SegmentedLoopGeometry& geometry);
// One node set, then out[j] for each of the first `columns` value columns of result.
void BuildLogInterpolationTablesForColumns(const FhtResponseBuffer& result, LogInterpolationTable& table,
                                           const SegmentedLoopGeometry& geometry, int columns, double* out);

}  // namespace inversion
