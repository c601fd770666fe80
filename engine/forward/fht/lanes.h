// A few doubles processed side by side: four in the AVX2 build, two in the SSE2 build. Only correctly
// rounded per-lane operations (+, -, *, /, sqrt, compare and select, bit operations) are used, so every lane gives the
// bits the scalar code would, whatever the width.
#pragma once

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "engine/forward/deterministic_exp.h"

namespace inversion {

#if defined(__AVX2__)
constexpr int kLaneCount = 4;
#else
constexpr int kLaneCount = 2;
#endif

typedef double Lanes __attribute__((vector_size(8 * kLaneCount)));
typedef std::uint64_t LaneBits __attribute__((vector_size(8 * kLaneCount)));

inline Lanes LoadLanes(const double* p) {
  Lanes v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}

inline void StoreLanes(double* p, Lanes v) { std::memcpy(p, &v, sizeof(v)); }

inline Lanes BroadcastLanes(double x) { return Lanes{} + x; }

inline Lanes SqrtLanes(Lanes v) {
#if defined(__AVX2__)
  return reinterpret_cast<Lanes>(_mm256_sqrt_pd(reinterpret_cast<__m256d>(v)));
#else
  return reinterpret_cast<Lanes>(_mm_sqrt_pd(reinterpret_cast<__m128d>(v)));
#endif
}

// DeterministicExp in every lane.
inline Lanes ExpLanes(Lanes x) { return DeterministicExpOf<Lanes, LaneBits>(x); }

// ExpLanes for arguments known to be <= 0 (attenuations): the upper clamp is left out, same bits.
inline Lanes ExpNonPositiveLanes(Lanes x) { return DeterministicExpOf<Lanes, LaneBits, true>(x); }

// a / b where b is not zero, else 0.
inline Lanes GuardedQuotient(Lanes a, Lanes b) {
  const Lanes zero{};
  return b != zero ? a / b : zero;
}

}  // namespace inversion
