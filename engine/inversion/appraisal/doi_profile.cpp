#include "engine/inversion/appraisal/doi_profile.h"

#include <cmath>

#include "engine/logging/simple_logger.h"

namespace inversion {
namespace {

// Centre of each finite layer, then two points in the half-space one and two last thicknesses deep.
std::vector<double> DepthPoints(const std::vector<double>& thicknesses) {
  std::vector<double> points;
  points.reserve(thicknesses.size() + 2);
  double z = 0.0;
  for (double t : thicknesses) {
    z += t;
    points.push_back(z - 0.5 * t);
  }
  const double last = thicknesses.empty() ? 0.0 : thicknesses.back();
  points.push_back(z + last);
  points.push_back(z + 2.0 * last);
  return points;
}

// Accumulated sensitivity from the bottom up of one position: L + 1 values, the last one 0.
std::vector<double> Cumulative(const std::vector<double>& sensitivities, std::size_t position, std::size_t layers) {
  std::vector<double> c(layers + 1, 0.0);
  for (std::size_t l = layers; l-- > 0;) c[l] = c[l + 1] + sensitivities[position * layers + l];
  return c;
}

// Depth where the decreasing profile c crosses level, interpolated between depth points; 0 when it
// never does.
double CrossingDepth(const std::vector<double>& c, const std::vector<double>& points, double level) {
  for (std::size_t i = 0; i + 1 < c.size(); ++i) {
    if (c[i] >= level && level >= c[i + 1]) {
      if (std::abs(c[i] - c[i + 1]) < 1e-12) return points[i + 1];
      return points[i + 1] + (level - c[i + 1]) * (points[i] - points[i + 1]) / (c[i] - c[i + 1]);
    }
  }
  return 0.0;
}

// Depth of one position: the bottom-up accumulated sensitivity against threshold, or (relative) its
// fraction of the total against a relative threshold.
double PositionDepth(std::vector<double> c, const std::vector<double>& points, double threshold, bool relative) {
  if (relative) {
    if (c[0] <= 0.0) return 0.0;
    const double total = c[0];
    for (double& v : c) v /= total;
    return CrossingDepth(c, points, threshold);
  }
  if (c[0] > threshold) return CrossingDepth(c, points, threshold);
  // Total below the threshold: the first depth point scaled by the fraction reached. A threshold of 0
  // or below is only missed by a profile without any sensitivity, which sees nothing.
  return threshold > 0.0 ? c[0] * points[0] / threshold : 0.0;
}

// thickness_of(p) gives the thickness list of position p.
template <class ThicknessOf>
std::vector<double> DepthsOfInvestigation(const std::vector<double>& sensitivities, std::size_t positions,
                                          ThicknessOf thickness_of, double threshold, bool relative,
                                          SimpleLogger* logger) {
  std::vector<double> doi(positions, 0.0);
  for (std::size_t p = 0; p < positions; ++p) {
    const std::size_t layers = thickness_of(p).size() + 1;
    if (sensitivities.size() != layers * positions) {
      if (logger) {
        logger->Log(LogLevel::error, "ERROR",
                    relative ? "DOI IP calculation: column sensitivity size mismatch (have {}, expected {})."
                             : "DOI calculation: column sensitivity size mismatch (have {}, expected {}).",
                    sensitivities.size(), layers * positions);
      }
      return std::vector<double>(positions, 0.0);
    }
  }
  for (std::size_t p = 0; p < positions; ++p) {
    const std::vector<double>& thicknesses = thickness_of(p);
    const std::size_t layers = thicknesses.size() + 1;
    const std::vector<double> c = Cumulative(sensitivities, p, layers);
    doi[p] = std::round(PositionDepth(c, DepthPoints(thicknesses), threshold, relative));
    if (!relative && layers >= 2 && c[layers - 2] > threshold && logger) {
      logger->Log(LogLevel::info, nullptr,
                  "DOI estimate may be inaccurate for model {} (sensitivity relies on last infinite layer).", p);
    }
  }
  return doi;
}

}  // namespace

std::vector<double> DoiLayerThicknesses(int m, double depth) {
  if (m <= 0) return {};
  std::vector<double> t(static_cast<std::size_t>(m));
  t[0] = 0.25 * depth / m;
  std::vector<double> u(t.size(), 1.0);
  double total_weight = 0.0;
  for (int k = 0; k < m; ++k) {
    if (m > 1) u[k] = std::pow(10.0, static_cast<double>(k) / (m - 1));
    total_weight += u[k];
  }
  for (int k = 1; k < m; ++k) t[k] = (depth - t[0]) * u[k] / total_weight;
  double sum = 0.0;
  for (double v : t) sum += v;
  if (sum > 0.0) {
    for (double& v : t) v *= depth / sum;
  }
  return t;
}

std::vector<double> DoiModelValues(const std::vector<double>& values, const std::vector<double>& source_bottoms,
                                   const std::vector<double>& grid_bottoms, bool ip_mode) {
  if (values.empty() || grid_bottoms.empty()) return {};
  std::vector<double> source_edges{0.0};
  source_edges.insert(source_edges.end(), source_bottoms.begin(), source_bottoms.end());
  source_edges.push_back(1e9);
  std::vector<double> grid_edges{0.0};
  grid_edges.insert(grid_edges.end(), grid_bottoms.begin(), grid_bottoms.end());
  grid_edges.push_back(1.5 * grid_bottoms.back());

  const std::size_t source_layers = source_edges.size() - 1;
  auto value_of = [&](std::size_t j) { return j < values.size() ? values[j] : values.back(); };

  std::vector<double> result;
  result.reserve(grid_edges.size() - 1);
  for (std::size_t g = 0; g + 1 < grid_edges.size(); ++g) {
    const double top = grid_edges[g];
    const double bottom = grid_edges[g + 1];
    // Source edges strictly inside the grid layer; edge q is the top of source layer q.
    std::vector<std::size_t> inner;
    // The closing edge at 1e9 m only ends the source half-space; a grid reaching past it stays there.
    for (std::size_t q = 0; q + 1 < source_edges.size(); ++q) {
      if (source_edges[q] > top && source_edges[q] < bottom) inner.push_back(q);
    }
    if (inner.empty()) {
      std::size_t j = 0;
      for (std::size_t q = 0; q < source_layers; ++q) {
        if (source_edges[q] < bottom) j = q;
      }
      result.push_back(value_of(j));
      continue;
    }
    // Overlapped layers: the one holding top, then one per inner edge.
    std::vector<std::size_t> layers{inner.front() - 1};
    layers.insert(layers.end(), inner.begin(), inner.end());
    double weight_sum = 0.0;
    double weighted = 0.0;
    for (std::size_t n = 0; n < layers.size(); ++n) {
      const std::size_t j = layers[n];
      const std::size_t h_index = std::min(j, source_layers - 1);
      double w = source_edges[h_index + 1] - source_edges[h_index];
      if (n == 0) w = source_edges[j + 1] - top;
      if (n + 1 == layers.size()) w = bottom - source_edges[j];
      const double v = value_of(j);
      weight_sum += w;
      weighted += w * (ip_mode ? v : 1.0 / v);
    }
    if (weight_sum > 0.0) {
      const double mean = weighted / weight_sum;
      result.push_back(ip_mode ? mean : 1.0 / mean);
    } else {
      result.push_back(value_of(layers.front()));
    }
  }
  return result;
}

std::vector<double> ComputeDoi(const std::vector<double>& sensitivities, const std::vector<double>& thicknesses,
                               std::size_t positions, double threshold, SimpleLogger* logger) {
  auto same = [&](std::size_t) -> const std::vector<double>& { return thicknesses; };
  return DepthsOfInvestigation(sensitivities, positions, same, threshold, false, logger);
}

std::vector<double> ComputeIpDoi(const std::vector<double>& sensitivities, const std::vector<double>& thicknesses,
                                 std::size_t positions, double relative_threshold, SimpleLogger* logger) {
  auto same = [&](std::size_t) -> const std::vector<double>& { return thicknesses; };
  return DepthsOfInvestigation(sensitivities, positions, same, relative_threshold, true, logger);
}

std::vector<double> ComputeDoi(const std::vector<double>& sensitivities,
                               const std::vector<std::vector<double>>& thicknesses, double threshold,
                               SimpleLogger* logger) {
  auto own = [&](std::size_t p) -> const std::vector<double>& { return thicknesses[p]; };
  return DepthsOfInvestigation(sensitivities, thicknesses.size(), own, threshold, false, logger);
}

std::vector<double> ComputeIpDoi(const std::vector<double>& sensitivities,
                                 const std::vector<std::vector<double>>& thicknesses, double relative_threshold,
                                 SimpleLogger* logger) {
  auto own = [&](std::size_t p) -> const std::vector<double>& { return thicknesses[p]; };
  return DepthsOfInvestigation(sensitivities, thicknesses.size(), own, relative_threshold, true, logger);
}

}  // namespace inversion
