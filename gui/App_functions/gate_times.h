// Raw gates (sample-index pairs of a system file) and the tapered gates the
// engine jobs use: logarithmically spaced, overlapping gates from the
// tapering start time to the close of the last raw gate.
#pragma once

#include <cstdint>
#include <vector>

namespace quarvel {

// At most this many tapered gates per moment; more means a broken file.
inline constexpr std::int64_t kMaxTaperedGates = 1000;

struct RawGateTimes {  // µs from the start of the raw record
  std::vector<double> Center;
  std::vector<double> Open;
  std::vector<double> Close;
  std::vector<double> Width;
};

// Open/close = (index - 1) / frequency; centre the geometric mean, or the
// arithmetic mean where the open time is negative. Throws ValueError when the
// two index arrays differ in length.
RawGateTimes GetGateCenterTime(const std::vector<std::int64_t>& Index0, const std::vector<std::int64_t>& Index1,
                               double SampleFrequencyInMHz = 4);

struct TaperedGateTimes {  // s
  std::vector<double> open;
  std::vector<double> close;
  std::vector<double> center;
};

// floor(decades x GPD) gates from TapStartTime (µs after the on-time) to the
// last raw close time minus OnTime, each sharing the fraction Overlap of its
// logarithmic width with the next. Throws std::out_of_range for empty index
// arrays, ZeroDivisionError for Overlap 1, and ValueError for index arrays of
// different lengths, an interval whose length in decades is not finite, a
// negative gate count or more than kMaxTaperedGates gates.
TaperedGateTimes TapGateTimes(const std::vector<std::int64_t>& Index0, const std::vector<std::int64_t>& Index1,
                              std::int64_t OnTime, double TapStartTime, std::int64_t GPD, double Overlap);

}  // namespace quarvel
