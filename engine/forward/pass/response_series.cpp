/*
 * Reads, checks and rebuilds the derivative block that travels with a response, a flat array in
 * which column c begins at c * sampleCount. DerivativeColumn takes one column out, and
 * StoreTransformedColumns puts a whole set back together with the counts that describe it.
 * HasConsistentDerivatives tells whether the block's size fits those counts, which
 * DerivativeColumn itself does not check.
 */
#include "engine/forward/pass/response_series.h"

#include <algorithm>

namespace inversion {

int SeriesColumnCount(const ResponseSeries& s) {
  if (s.totalColumns > 0) return s.totalColumns;
  return s.resistivityColumns + s.thicknessColumns + s.txHeightColumn + s.rxTxDistColumn + s.ipChargeColumns +
         s.ipTauColumns + s.ipPowerColumns;
}

bool HasConsistentDerivatives(const ResponseSeries& s) {
  const int columns = SeriesColumnCount(s);
  return columns > 0 && s.sampleCount > 0 &&
         s.derivatives.size() == static_cast<size_t>(s.sampleCount) * static_cast<size_t>(columns);
}

std::vector<double> DerivativeColumn(const ResponseSeries& s, int c, size_t length) {
  std::vector<double> column(length, 0.0);
  const size_t n = static_cast<size_t>(s.sampleCount);
  const size_t used = std::min(n, length);
  // With sampleCount 30, column 2 starts at index 60; a length of 40 copies 30 values and leaves
  // the last 10 at zero.
  std::copy_n(s.derivatives.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(c) * n), used, column.begin());
  return column;
}

void StoreTransformedColumns(const ResponseSeries& source, const std::vector<std::vector<double>>& columns,
                             size_t samples, ResponseSeries& target) {
  target.derivatives.clear();
  if (columns.empty()) {
    target.totalColumns = target.resistivityColumns = target.thicknessColumns = target.txHeightColumn =
        target.rxTxDistColumn = target.ipChargeColumns = target.ipTauColumns = target.ipPowerColumns = 0;
    return;
  }
  target.derivatives.assign(columns.size() * samples, 0.0);
  for (size_t c = 0; c < columns.size(); ++c) {
    // A shorter column keeps the zeros assigned above in its tail, and a longer one is cut so that
    // it cannot run into the next.
    const size_t used = std::min(samples, columns[c].size());
    std::copy_n(columns[c].begin(), used, target.derivatives.begin() + static_cast<std::ptrdiff_t>(c * samples));
  }
  target.totalColumns = source.totalColumns > 0 ? source.totalColumns : static_cast<int>(columns.size());
  target.resistivityColumns = source.resistivityColumns;
  target.thicknessColumns = source.thicknessColumns;
  target.txHeightColumn = source.txHeightColumn;
  target.rxTxDistColumn = source.rxTxDistColumn;
  target.ipChargeColumns = source.ipChargeColumns;
  target.ipTauColumns = source.ipTauColumns;
  target.ipPowerColumns = source.ipPowerColumns;
}

}  // namespace inversion
