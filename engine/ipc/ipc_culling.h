#pragma once
// Gate culling of one dataset before an IPC inversion. Four filters each make a mask over the dataset's values as
// read (none sees another's result); the kept gates are those set in every mask:
//   sign         (on/off)     drops each gate whose dB/dt is <= 0
//   std_max      (-1: off)    drops the first gate whose relative error is > std_max and every later gate
//   min_dbdt     (-1: off)    drops the first gate whose |dB/dt| is < min_dbdt and every later gate
//   smoothness   (-1: off)    cuts the decay curve at the first kink of its log-log slope above the threshold
// Only the exact value -1 switches a numeric filter off.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/input/dataset_record.h"

namespace inversion {

struct GateCulling {
  bool sign_filter = false;
  double std_max = -1.0;
  double min_dbdt = -1.0;
  double smoothness_threshold = -1.0;
  std::int64_t n_skip = 0;       // early gates tested against twice the threshold; <= 0: no early test
  std::int64_t n_back_step = 0;  // gates the smoothness cut moves back from the first kink; may be negative
};

// Replaces dBdt_Inp, Std_Inp, Time_Open and Time_Close by their kept entries (entries beyond the shortest of the
// four are dropped) and returns the number kept. A dataset with an empty sequence is left unchanged.
std::size_t CullDatasetGates(DatasetRecord& dataset, const GateCulling& culling);

// values[i] for each i below min(mask size, values size) whose mask bit is set, in order.
std::vector<double> SelectMaskedValues(const std::vector<double>& values, const std::vector<bool>& mask);

// The smoothness filter's mask over min(gate centre count, dB/dt count) gates.
std::vector<bool> SmoothnessMask(const std::vector<double>& dbdt, const std::vector<double>& time_open,
                                 const std::vector<double>& time_close, double threshold, std::int64_t n_skip,
                                 std::int64_t n_back_step);

}  // namespace inversion
