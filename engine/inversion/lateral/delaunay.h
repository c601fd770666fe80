// Sweep-hull Delaunay triangulation of points in the plane.
//
// Points are added in order of their distance from the circumcentre of a seed triangle; each new point is
// joined to the part of the convex hull it sees (a hash of hull points by pseudo-angle finds a visible hull
// edge), and every new triangle is made locally Delaunay by edge flips driven by an explicit stack. The
// predicates are plain double arithmetic. Points equal to an earlier point, or that see no hull edge, belong
// to no triangle.
//
// Half-edges: triangle t owns half-edges 3t, 3t+1, 3t+2; half-edge h starts at triangle_vertices[h] and
// runs to the start of the next half-edge of its triangle. Every triangle has the orientation of the seed
// triangle: clockwise when x grows to the east and y to the north.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

namespace inversion {

inline constexpr std::uint64_t kNoIndex = std::numeric_limits<std::uint64_t>::max();

struct DelaunayTriangulation {
  std::span<const double> points;  // x0, y0, x1, y1, ... (not owned)
  std::vector<std::uint64_t> triangle_vertices;
  std::vector<std::uint64_t> opposite;  // per half-edge: the twin half-edge, kNoIndex on the hull
  std::vector<std::uint64_t> hull_before;
  std::vector<std::uint64_t> hull_after;      // a point that has left the hull points to itself
  std::vector<std::uint64_t> hull_half_edge;  // hull point: the half-edge of the hull edge starting there
  std::uint64_t hull_start = kNoIndex;
  std::vector<std::uint64_t> hull_hash;  // hull points by pseudo-angle around sweep_centre
  double sweep_centre[2] = {0.0, 0.0};
  std::uint64_t hull_hash_size = 0;
  std::vector<std::uint64_t> flip_stack;
};

// Triangulates the flat point list. Throws std::runtime_error "Geometrical degeneracy in the Delaunay
// triangulation (e.g. all positions on a perfect straight line)" without three points off one line, when a
// walk or flip sequence does not end (near-degenerate input), and "Point {i} has a non-finite coordinate."
// for a NaN or infinite coordinate.
DelaunayTriangulation DelaunayTriangulate(std::span<const double> points);

// Appends triangle (i0, i1, i2), links its half-edges to a, b, c (each may be kNoIndex) and returns its first
// half-edge.
std::uint64_t AddDelaunayTriangle(DelaunayTriangulation& d, std::uint64_t i0, std::uint64_t i1, std::uint64_t i2,
                                  std::uint64_t a, std::uint64_t b, std::uint64_t c);

// Makes half-edges a and b twins; b may be kNoIndex. Throws std::runtime_error "Cannot link edge" for an index
// beyond the next new half-edge.
void LinkHalfEdge(DelaunayTriangulation& d, std::uint64_t a, std::uint64_t b);

// Flips edges until the triangles around half-edge a are Delaunay; returns the half-edge that ends at the
// start of a after the last flip (the new point's outgoing hull edge when a was opposite it).
std::uint64_t LegalizeDelaunayEdge(DelaunayTriangulation& d, std::uint64_t a);

}  // namespace inversion
