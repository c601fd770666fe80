#include "engine/inversion/lateral/sci_connections.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <exception>
#include <numeric>
#include <stdexcept>
#include <string>
#include <unordered_set>

#include "engine/inversion/lateral/delaunay.h"

namespace inversion {
namespace {

struct Edge {
  std::int32_t first;
  std::int32_t second;
  double length;
};

double SquaredDistance(const std::vector<double>& points, std::size_t a, std::size_t b) {
  const double dx = points[2 * a] - points[2 * b];
  const double dy = points[2 * a + 1] - points[2 * b + 1];
  return dx * dx + dy * dy;
}

// The Delaunay edges not longer than the limit, each once, in triangle order.
void AddDelaunayEdges(const std::vector<double>& points, double maximum_distance,
                      std::vector<std::vector<std::int32_t>>& adjacency, std::vector<Edge>& edges) {
  const DelaunayTriangulation d = DelaunayTriangulate(points);
  if (d.triangle_vertices.empty()) throw std::runtime_error("triangulation is empty");
  const bool limited = maximum_distance > 0.0;
  const double limit = maximum_distance * maximum_distance;
  std::unordered_set<std::uint64_t> seen;
  seen.reserve(d.triangle_vertices.size());
  for (std::size_t t = 0; t < d.triangle_vertices.size(); t += 3) {
    for (std::size_t k = 0; k < 3; ++k) {
      const auto a = static_cast<std::int32_t>(d.triangle_vertices[t + k]);
      const auto b = static_cast<std::int32_t>(d.triangle_vertices[t + (k + 1) % 3]);
      if (a == b) continue;
      const std::uint64_t key =
          (static_cast<std::uint64_t>(std::min(a, b)) << 32) | static_cast<std::uint32_t>(std::max(a, b));
      if (!seen.insert(key).second) continue;
      const double d2 = SquaredDistance(points, a, b);
      if (limited && d2 > limit) continue;
      adjacency[a].push_back(b);
      adjacency[b].push_back(a);
      edges.push_back({a, b, std::sqrt(d2)});
    }
  }
}

// Reverse Cuthill-McKee: breadth-first from each unvisited position in (degree, index) order, neighbours
// visited in that order too, and the whole sequence reversed.
std::vector<std::int32_t> ReverseCuthillMcKee(const std::vector<std::vector<std::int32_t>>& adjacency) {
  const auto n = static_cast<std::int32_t>(adjacency.size());
  auto before = [&adjacency](std::int32_t a, std::int32_t b) {
    const std::size_t da = adjacency[a].size(), db = adjacency[b].size();
    return da != db ? da < db : a < b;
  };
  std::vector<std::int32_t> by_key(n);
  for (std::int32_t i = 0; i < n; ++i) by_key[i] = i;
  std::sort(by_key.begin(), by_key.end(), before);
  std::vector<char> visited(n, 0);
  std::vector<std::int32_t> sequence;
  sequence.reserve(n);
  std::deque<std::int32_t> queue;
  std::vector<std::int32_t> sorted;
  for (std::int32_t s : by_key) {
    if (visited[s]) continue;
    visited[s] = 1;
    queue.push_back(s);
    while (!queue.empty()) {
      const std::int32_t u = queue.front();
      queue.pop_front();
      sequence.push_back(u);
      sorted = adjacency[u];
      std::sort(sorted.begin(), sorted.end(), before);
      for (std::int32_t v : sorted) {
        if (visited[v]) continue;
        visited[v] = 1;
        queue.push_back(v);
      }
    }
  }
  std::reverse(sequence.begin(), sequence.end());
  return sequence;
}

// Input indexes in the canonical order of the positions: by y, then x, ascending; coincident positions keep
// their relative order. Every index that the triangulation, the graph and the ordering compare or break a tie
// on is an index of this order, so the SCI order and the neighbour lists depend on where the positions are and
// not on the order of the file (rounding in a run then does not depend on it either). A file already in this
// order keeps the plain behaviour. With a non-finite coordinate the file order stands (the triangulation
// reports the position).
std::vector<std::int32_t> CanonicalOrder(const std::vector<double>& xy) {
  std::vector<std::int32_t> canonical(xy.size() / 2);
  std::iota(canonical.begin(), canonical.end(), 0);
  if (!std::all_of(xy.begin(), xy.end(), [](double v) { return std::isfinite(v); })) return canonical;
  std::stable_sort(canonical.begin(), canonical.end(), [&xy](std::int32_t a, std::int32_t b) {
    const double ya = xy[2 * a + 1], yb = xy[2 * b + 1];
    return ya != yb ? ya < yb : xy[2 * a] < xy[2 * b];
  });
  return canonical;
}

}  // namespace

SciConnections BuildSciConnections(const std::vector<ModelPositionRecord>& positions, double maximum_distance) {
  const auto n = static_cast<std::int32_t>(positions.size());
  SciConnections result;
  result.order.resize(n);
  std::iota(result.order.begin(), result.order.end(), 0);
  result.neighbours.resize(n);
  if (n < 2) return result;

  std::vector<double> xy;
  xy.reserve(2 * static_cast<std::size_t>(n));
  for (const ModelPositionRecord& p : positions) {
    xy.push_back(p.XYZ.empty() ? 0.0 : p.XYZ[0]);
    xy.push_back(p.XYZ.size() < 2 ? 0.0 : p.XYZ[1]);
  }
  // From here on position i is the i-th of the canonical order.
  const std::vector<std::int32_t> canonical = CanonicalOrder(xy);
  std::vector<double> points(xy.size());
  for (std::int32_t i = 0; i < n; ++i) {
    points[2 * i] = xy[2 * canonical[i]];
    points[2 * i + 1] = xy[2 * canonical[i] + 1];
  }
  std::vector<std::vector<std::int32_t>> adjacency(n);
  std::vector<Edge> edges;
  edges.reserve(3 * static_cast<std::size_t>(n));
  if (n >= 3) {
    try {
      AddDelaunayEdges(points, maximum_distance, adjacency, edges);
    } catch (const std::exception& error) {
      throw std::runtime_error(std::string("SCI Delaunay triangulation failed: ") + error.what());
    }
  }

  // Positions without a neighbour (cut by the distance limit, coincident with another, or left out of the
  // triangulation) are tied to their nearest position, without a length limit.
  for (std::int32_t i = 0; i < n; ++i) {
    if (!adjacency[i].empty()) continue;
    std::int32_t nearest = -1;
    double best = 0.0;
    for (std::int32_t j = 0; j < n; ++j) {
      if (j == i) continue;
      const double d2 = SquaredDistance(points, i, j);
      if (nearest < 0 || d2 < best) {
        nearest = j;
        best = d2;
      }
    }
    adjacency[i].push_back(nearest);
    adjacency[nearest].push_back(i);
    edges.push_back({i, nearest, std::sqrt(best)});
  }

  const std::vector<std::int32_t> sequence = ReverseCuthillMcKee(adjacency);
  std::vector<std::int32_t> inverse(n);
  for (std::int32_t k = 0; k < n; ++k) {
    result.order[k] = canonical[sequence[k]];
    inverse[sequence[k]] = k;
  }
  for (const Edge& e : edges) {
    const std::int32_t ka = inverse[e.first], kb = inverse[e.second];
    const bool same_line = positions[canonical[e.first]].LineNum == positions[canonical[e.second]].LineNum;
    result.neighbours[std::min(ka, kb)].push_back({std::max(ka, kb), e.length, same_line});
  }
  for (std::vector<SciNeighbour>& list : result.neighbours) {
    std::stable_sort(list.begin(), list.end(),
                     [](const SciNeighbour& a, const SciNeighbour& b) { return a.partner < b.partner; });
    list.erase(std::unique(list.begin(), list.end(),
                           [](const SciNeighbour& a, const SciNeighbour& b) { return a.partner == b.partner; }),
               list.end());
  }
  return result;
}

}  // namespace inversion
