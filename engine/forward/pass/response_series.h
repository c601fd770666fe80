// The working record of the dataset post-processing chain: a raw solver result that is passed by
// value from step to step (repetition, convolution, derivative, gates).
#pragma once

#include <cstddef>
#include <vector>

#include "engine/forward/forward_records.h"

namespace inversion {

// Same fields as the solver's result: sample count, column counts, times, response and the
// column-major derivative block (sampleCount values per column).
using ResponseSeries = RawForwardResult;

// The total column count when positive, else the sum of the seven per-type counts.
int SeriesColumnCount(const ResponseSeries& series);

// True when the column count and the sample count are positive and the block holds exactly
// sampleCount x column count values.
bool HasConsistentDerivatives(const ResponseSeries& series);

// Column c of the derivative block as values over `length` times: its first min(sampleCount, length)
// values, zeros beyond.
std::vector<double> DerivativeColumn(const ResponseSeries& series, int c, std::size_t length);

// Gives `target` the column counts of a transformed `source` with `columns` columns of `samples` values
// each (total = source total when positive, else the column count), or drops the block (all counts 0,
// empty block) when `columns` is empty.
void StoreTransformedColumns(const ResponseSeries& source, const std::vector<std::vector<double>>& columns,
                             std::size_t samples, ResponseSeries& target);

}  // namespace inversion
