/*
 * Pins the arithmetic of an iteration record: a root mean square for each part, a total pooled
 * over the parts and a change relative to the previous total. A NormSum is written as the sum of
 * squares followed by the number of terms. Several cases use empty sums or unusable previous
 * totals, where a plain division would give NaN or infinity.
 */
#include "engine/input/iteration_record.h"

#include <gtest/gtest.h>

#include <cmath>

namespace inversion {
namespace {

TEST(NormRms, RootMeanSquare) {
  EXPECT_EQ(NormRms({0, 0}), 0.0);
  // sqrt(8 / 2) = 2.
  EXPECT_EQ(NormRms({8, 2}), 2.0);
  EXPECT_EQ(NormRms({5, 5}), 1.0);
  // A sum without terms gives 0, not infinity.
  EXPECT_EQ(NormRms({3, 0}), 0.0);
}

TEST(MakeIterationRecord, PoolsThePartsAndComparesWithThePreviousTotal) {
  const NormSum data{8, 2}, prior{0, 0}, vertical{1, 1}, lateral{0, 0};
  // The sums 8 + 1 over the counts 2 + 1; the parts without terms add nothing.
  const double total = std::sqrt(9.0 / 3.0);

  const IterationRecord start = MakeIterationRecord(0, data, prior, vertical, lateral, std::nullopt, 0.25);
  EXPECT_EQ(start.Iteration, 0);
  EXPECT_EQ(start.Data, 2.0);
  EXPECT_EQ(start.Priori, 0.0);
  EXPECT_EQ(start.Vertical, 1.0);
  EXPECT_EQ(start.Lateral, 0.0);
  EXPECT_DOUBLE_EQ(start.TotalAbs, 1.7320508075688772);
  EXPECT_EQ(start.RelChange, 0.0);
  EXPECT_EQ(start.Time, 0.25);

  // The change is (previous - total) / previous, so a growing total gives a negative value: from 1
  // to about 1.732 it is about -0.732. A previous total of 0, below 0 or NaN gives 0.
  const struct {
    std::optional<double> previous;
    double expected;
  } table[] = {
      {2.0, (2.0 - total) / 2.0}, {0.0, 0.0}, {-1.0, 0.0}, {std::nan(""), 0.0}, {total, 0.0}, {1.0, 1.0 - total},
  };
  for (const auto& row : table) {
    const IterationRecord r = MakeIterationRecord(3, data, prior, vertical, lateral, row.previous, 1.0);
    EXPECT_DOUBLE_EQ(r.RelChange, row.expected) << row.previous.value_or(-99);
    EXPECT_EQ(r.Iteration, 3);
  }
  EXPECT_DOUBLE_EQ(MakeIterationRecord(1, data, prior, vertical, lateral, 2.0, 0).RelChange, 0.1339745962155614);
}

TEST(MakeIterationRecord, IncreaseGivesNegativeChange) {
  // TotalAbs = sqrt(9 / 4) = 1.5 against a previous total of 1.
  const IterationRecord r = MakeIterationRecord(2, {9, 4}, {}, {}, {}, 1.0, 0);
  EXPECT_DOUBLE_EQ(r.TotalAbs, 1.5);
  EXPECT_DOUBLE_EQ(r.RelChange, -0.5);
}

TEST(MakeIterationRecord, NoTermsGiveZerosNotNaN) {
  const IterationRecord none = MakeIterationRecord(0, {}, {}, {}, {}, std::nullopt, 0);
  for (double v : {none.Data, none.Priori, none.Vertical, none.Lateral, none.TotalAbs, none.RelChange}) {
    EXPECT_EQ(v, 0.0);
  }
  // With no terms the total is 0, so the change from 2 is (2 - 0) / 2 = 1.
  EXPECT_EQ(MakeIterationRecord(0, {}, {}, {}, {}, 2.0, 0).RelChange, 1.0);
}

TEST(MakeIterationRecord, TotalWeighsPartsByTheirTermCounts) {
  // 100 data terms of 1 and one lateral term of 100: pooled sqrt(10100 / 101) = 10, not the mean 50.5 of the RMS.
  const IterationRecord r = MakeIterationRecord(1, {100, 100}, {}, {}, {10000, 1}, std::nullopt, 0);
  EXPECT_DOUBLE_EQ(r.TotalAbs, std::sqrt(10100.0 / 101.0));
  EXPECT_EQ(r.Lateral, 100.0);
}

}  // namespace
}  // namespace inversion
