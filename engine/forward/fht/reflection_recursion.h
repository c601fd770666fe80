// The layer recursion of the transverse-electric reflection coefficient at one abscissa, shared by the
// response and the sensitivity kernels so that both give R0 with the same bits. The 16 Gaver-Stehfest
// terms run side by side in lanes. Slots: 0 the air (sigma 0, thickness 0), 1..n the layers, n the
// half-space (thickness 0); the tables hold the 16 terms of a slot one after the other.
#pragma once

#include "engine/forward/fht/fht_kernel.h"
#include "engine/forward/fht/lanes.h"

namespace inversion {

inline constexpr int kTermGroups = kStehfestTerms / kLaneCount;

inline int BlockOfGroup(int g) { return g * kLaneCount / kStehfestBlockTerms; }

// The lanes of group g in slot j of a table with 16 terms per slot.
inline double* TermSlot(double* table, int j, int g) { return table + j * kStehfestTerms + g * kLaneCount; }

// Tables the recursion fills; reflection and inverseDenominator only when set.
struct ReflectionTables {
  double* u = nullptr;                   // sqrt(lambda^2 + beta sigma)
  double* attenuation = nullptr;         // exp(-2 u h) above the start slot of the term's block
  double* reflection = nullptr;          // R_j down to the start slot, where it is 0
  double* inverseDenominator = nullptr;  // 1 / (d + R_j+1 a) of step j
  int start[kStehfestBlocks] = {};       // start slot of each block (StehfestBlockStarts)
};

// Downward: u, the attenuation exp(-2 u h) and the start slot of each block below the negligible depth
// (or the half-space), in one pass. Upward from each block's start slot with R = 0:
// R_j = E_j (R_j+1 + r_j) / (1 + R_j+1 r_j) with r_j = a / d, d = (u_j + u_j+1)^2 and
// a = beta (sigma_j - sigma_j+1), as one division: E_j (R d + a) / (d + R a).
// betaSigma(j, g) gives beta sigma_j for the lanes of group g (zero in slot 0) and contrast(j, g) gives
// beta (sigma_j - sigma_j+1); neither depends on lambda, so a caller may tabulate them once per time.
// thickness[j] is the slot thickness (0 in slots 0 and n). r0 receives R_0 of every group.
template <class BetaSigma, class Contrast>
void ReflectionRecursion(double lambda, const double* thickness, int n, const BetaSigma& betaSigma,
                         const Contrast& contrast, ReflectionTables& tables, Lanes* r0) {
  const Lanes l2 = BroadcastLanes(lambda * lambda);
  StehfestBlockStarts starts(n);
  // sqrt(lambda^2) is lambda: the air needs no root.
  for (int g = 0; g < kTermGroups; ++g) StoreLanes(TermSlot(tables.u, 0, g), BroadcastLanes(lambda));
  // The roots of slot j + 1 do not wait for the exponentials of slot j, so the two overlap.
  for (int j = 0; j < n && j < starts.LastSlot(); ++j) {
    const Lanes minusTwoH = BroadcastLanes(-2.0 * thickness[j]);
    alignas(32) double exponent[kStehfestTerms];
    int open = 0;
    for (int b = 0; b < kStehfestBlocks; ++b) open |= starts.Open(b) ? 1 << b : 0;
    for (int g = 0; g < kTermGroups; ++g) {
      if ((open & (1 << BlockOfGroup(g))) != 0)
        StoreLanes(exponent + g * kLaneCount, LoadLanes(TermSlot(tables.u, j, g)) * minusTwoH);
    }
    starts.Descend(j, exponent);
    for (int g = 0; g < kTermGroups; ++g) {
      if (j + 1 <= starts.Start(BlockOfGroup(g)))
        StoreLanes(TermSlot(tables.u, j + 1, g), SqrtLanes(l2 + betaSigma(j + 1, g)));
    }
    // The air has no thickness: its attenuation is exp(0) = 1 exactly.
    if (j == 0) {
      for (int g = 0; g < kTermGroups; ++g) StoreLanes(TermSlot(tables.attenuation, j, g), BroadcastLanes(1.0));
      continue;
    }
    for (int g = 0; g < kTermGroups; ++g) {
      if ((open & (1 << BlockOfGroup(g))) != 0)
        StoreLanes(TermSlot(tables.attenuation, j, g), ExpNonPositiveLanes(LoadLanes(exponent + g * kLaneCount)));
    }
  }
  for (int b = 0; b < kStehfestBlocks; ++b) tables.start[b] = starts.Start(b);
  Lanes r[kTermGroups] = {};
  if (tables.reflection != nullptr) {
    for (int g = 0; g < kTermGroups; ++g)
      StoreLanes(TermSlot(tables.reflection, starts.Start(BlockOfGroup(g)), g), r[g]);
  }
  for (int j = starts.Start(0) - 1; j >= 0; --j) {
    for (int g = 0; g < kTermGroups; ++g) {
      if (j >= starts.Start(BlockOfGroup(g))) continue;
      const Lanes sum = LoadLanes(TermSlot(tables.u, j, g)) + LoadLanes(TermSlot(tables.u, j + 1, g));
      const Lanes d = sum * sum;
      const Lanes a = contrast(j, g);
      const Lanes den = d + r[g] * a;
      if (tables.inverseDenominator != nullptr)
        StoreLanes(TermSlot(tables.inverseDenominator, j, g), GuardedQuotient(BroadcastLanes(1.0), den));
      r[g] = LoadLanes(TermSlot(tables.attenuation, j, g)) * GuardedQuotient(r[g] * d + a, den);
      if (tables.reflection != nullptr) StoreLanes(TermSlot(tables.reflection, j, g), r[g]);
    }
  }
  for (int g = 0; g < kTermGroups; ++g) r0[g] = r[g];
}

}  // namespace inversion
