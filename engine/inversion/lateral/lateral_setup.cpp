/*
 * Decides how neighbouring positions are tied together and writes the outcome back into the job's
 * settings and state. For SCI it also moves the position records into the order of the connection
 * builder, where sci_order[k] is the job-file index of the record held at k. The two restore
 * functions invert that mapping for models and positions. Both act only while sci_active is set
 * and the second clears it, so models have to be restored first.
 */
#include "engine/inversion/lateral/lateral_setup.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "engine/inversion/lateral/sci_connections.h"
#include "engine/logging/string_format.h"

namespace inversion {
namespace {

// Coordinates under these codes are angles, not lengths. IsProjectedEpsg takes any other positive
// code as projected, so a further geographic code is refused only once it is listed here.
constexpr std::array<std::int32_t, 13> kGeographicEpsg = {4326, 4979, 4269, 4267, 4258, 4301, 4210,
                                                          4229, 4230, 4314, 4201, 4322, 4807};

void LogInfo(const InversionJob& job, const char* text) {
  if (job.logger != nullptr) job.logger->Log(LogLevel::info, nullptr, text);
}

// Reorders the job's positions by the builder's permutation and keeps its neighbour lists.
void EnterSciOrder(InversionJob& job) {
  std::vector<ModelPositionRecord>& positions = job.input.Model_position;
  const std::size_t n = positions.size();
  SciConnections connections = BuildSciConnections(positions, job.config.settings.SCI_MaxDistance);
  // Tested before the job is changed, since the loop below indexes the positions through this
  // permutation.
  if (connections.order.size() != n || connections.neighbours.size() != n) {
    throw std::runtime_error("SCI connection generation returned an invalid permutation.");
  }
  job.state.sci_order = std::move(connections.order);
  job.state.sci_neighbours = std::move(connections.neighbours);
  // The records move into their new places, so the job never holds two copies of its positions.
  std::vector<ModelPositionRecord> reordered;
  reordered.reserve(n);
  std::vector<bool> taken(n, false);
  // An order of {2, 0, 1} turns A, B, C into C, A, B. A repeated index would pick up a record
  // already moved from, hence the taken list.
  for (std::int32_t idx : job.state.sci_order) {
    if (idx < 0 || static_cast<std::size_t>(idx) >= n) {
      throw std::runtime_error("SCI reorder permutation contains an out-of-range model index.");
    }
    if (taken[static_cast<std::size_t>(idx)])
      throw std::runtime_error("SCI reorder permutation repeats a model index.");
    taken[static_cast<std::size_t>(idx)] = true;
    reordered.push_back(std::move(positions[static_cast<std::size_t>(idx)]));
  }
  if (reordered.size() != n) throw std::runtime_error("SCI reordering did not preserve all model positions.");
  positions = std::move(reordered);
  // Set last, once the records really are in SCI order, because the restore functions trust this
  // flag.
  job.state.sci_active = true;
}

}  // namespace

bool IsProjectedEpsg(std::int32_t code) {
  return code > 0 && std::find(kGeographicEpsg.begin(), kGeographicEpsg.end(), code) == kGeographicEpsg.end();
}

void SetupLateralConstraints(InversionJob& job) {
  if (!job.input.Smooth_model && job.config.settings.LC_ElevationRef) {
    job.config.settings.LC_ElevationRef = false;
    LogInfo(job, "Thickness inversion disables LC_ElevationRef; using depth-referenced constraints.");
  }
  const bool projected = IsProjectedEpsg(job.input.EPSG);
  const std::size_t n = job.input.Model_position.size();
  if (job.config.settings.SCI_Contraints) {
    if (n < 3) {
      if (job.logger != nullptr) {
        job.logger->Log(LogLevel::warn, "WARN ",
                        "SCI requires at least three model positions. Falling back to LCI-mode.");
      }
      // Control goes on to the LCI test below, so two positions with LC_AutoScale still need
      // projected coordinates.
      job.config.settings.SCI_Contraints = false;
    } else {
      job.config.settings.LC_AutoScale = true;
      if (!projected) {
        throw std::runtime_error(string_format(
            "SCI constraints require projected coordinates (UTM), but EPSG {} is geographic/invalid.", job.input.EPSG));
      }
      // Comes after the projection test because the builder measures edge lengths directly from
      // the coordinates.
      EnterSciOrder(job);
      LogInfo(job, "Lateral constraint mode     : SCI");
      return;
    }
  }
  // A single position has no partner to scale a distance to, so its EPSG code does not matter
  // here.
  if (n >= 2 && job.config.settings.LC_AutoScale && !projected) {
    throw std::runtime_error(
        string_format("LCI with LC_AutoScale requires projected coordinates (UTM), but EPSG {} is geographic/invalid.",
                      job.input.EPSG));
  }
  LogInfo(job, "Lateral constraint mode     : LCI");
}

void PermuteInversionModels(const InversionJob& job, std::vector<InversionModel>& models) {
  if (!job.state.sci_active || job.state.sci_order.empty() || models.size() != job.state.sci_order.size()) return;
  std::vector<InversionModel> restored(models.size());
  // Inverse of the move in EnterSciOrder: with an order of {2, 0, 1}, the model at 0 returns to
  // place 2.
  for (std::size_t k = 0; k < models.size(); ++k)
    restored[static_cast<std::size_t>(job.state.sci_order[k])] = std::move(models[k]);
  models = std::move(restored);
}

void ReorderJobPositions(InversionJob& job) {
  std::vector<ModelPositionRecord>& positions = job.input.Model_position;
  if (!job.state.sci_active || job.state.sci_order.empty() || positions.size() != job.state.sci_order.size()) return;
  std::vector<ModelPositionRecord> restored(positions.size());
  for (std::size_t k = 0; k < positions.size(); ++k) {
    restored[static_cast<std::size_t>(job.state.sci_order[k])] = std::move(positions[k]);
  }
  positions = std::move(restored);
  // Makes a second call do nothing. sci_order and sci_neighbours stay filled, the latter still
  // numbered in SCI order.
  job.state.sci_active = false;
}

}  // namespace inversion
