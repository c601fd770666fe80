// exp(x) computed by our own arithmetic instead of libm, so every build (SSE2, AVX2, scalar tails) and
// every machine gives the same bits: glibc picks its exp variant at run time and the vector units would
// otherwise differ from the scalar code. The argument is clamped to [-300, 300]; the result is within
// 1 ulp of the exact value there and NaN stays NaN.
#pragma once

#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace inversion {

inline constexpr double kExpArgumentLimit = 300.0;

// exp(min(max(x, -300), 300)).
double DeterministicExp(double x);

// y[i] = DeterministicExp(x[i]) for i < count, several lanes at a time; x and y may be the same array.
void DeterministicExp(const double* x, double* y, std::size_t count);

namespace exp_detail {

// Reduction x = (128 n + j) ln2 / 128 + r with |r| <= ln2 / 256, so exp(x) = 2^n 2^(j/128) exp(r).
// k = 128 n + j has at most 16 bits and kLn2Hi 32 significant bits, so k * kLn2Hi and
// x - k * kLn2Hi are exact; only the tiny k * kLn2Lo carries rounding. 2^(j/128) is the double T_j
// times 1 + tail_j, and exp(r) - 1 its Taylor polynomial of degree 5 (truncation under 6e-19), so
// exp(x) = S + S (tail + p(r)) with S = 2^n T_j, whose last addition is the only sizeable rounding.
inline constexpr int kTableBits = 7;
inline constexpr int kTableSize = 1 << kTableBits;
// 128 / ln2, and ln2 / 128 split into a 32-bit head and the rest (scaling by 128 is exact).
inline constexpr double kInvLn2 = 1.44269504088896338700e+00 * kTableSize;
inline constexpr double kLn2Hi = 6.93147180369123816490e-01 / kTableSize;
inline constexpr double kLn2Lo = 1.90821492927058770002e-10 / kTableSize;
inline constexpr double kC2 = 1.0 / 2.0;
inline constexpr double kC3 = 1.0 / 6.0;
inline constexpr double kC4 = 1.0 / 24.0;
inline constexpr double kC5 = 1.0 / 120.0;
// 1.5 * 2^52: adding it rounds to the nearest integer, which then sits in the low mantissa bits.
inline constexpr double kShifter = 6755399441055744.0;

// Entry j: the bits of T_j less j << 45, so that adding k << 45 (k = 128 n + j, 45 = 52 - kTableBits)
// puts n into the exponent; and tail_j.
struct alignas(16) ScaleEntry {
  std::uint64_t bits;
  double tail;
};
extern const std::array<ScaleEntry, kTableSize> kScaleTable;

// min(max(x, -300), 300), a NaN passing through: what maxpd(lower, x) and minpd(upper, x) do per lane.
template <class D>
inline D ClampExpArgument(D x) {
  if constexpr (std::is_same_v<D, double>) {
    x = x < -kExpArgumentLimit ? -kExpArgumentLimit : x;
    return x > kExpArgumentLimit ? kExpArgumentLimit : x;
  } else if constexpr (sizeof(D) == 16) {
    const __m128d v = _mm_max_pd(_mm_set1_pd(-kExpArgumentLimit), reinterpret_cast<__m128d>(x));
    return reinterpret_cast<D>(_mm_min_pd(_mm_set1_pd(kExpArgumentLimit), v));
  } else {
#if defined(__AVX__)
    const __m256d v = _mm256_max_pd(_mm256_set1_pd(-kExpArgumentLimit), reinterpret_cast<__m256d>(x));
    return reinterpret_cast<D>(_mm256_min_pd(_mm256_set1_pd(kExpArgumentLimit), v));
#endif
  }
}

// max(x, -300), a NaN passing through.
template <class D>
inline D ClampExpArgumentBelow(D x) {
  if constexpr (std::is_same_v<D, double>) {
    return x < -kExpArgumentLimit ? -kExpArgumentLimit : x;
  } else if constexpr (sizeof(D) == 16) {
    return reinterpret_cast<D>(_mm_max_pd(_mm_set1_pd(-kExpArgumentLimit), reinterpret_cast<__m128d>(x)));
  } else {
#if defined(__AVX__)
    return reinterpret_cast<D>(_mm256_max_pd(_mm256_set1_pd(-kExpArgumentLimit), reinterpret_cast<__m256d>(x)));
#endif
  }
}

// The table entries of the lanes' indices: each entry is read as one 16-byte pair and the pairs are
// regrouped into the bits and the tails.
template <class D, class I>
inline void LookUpScale(I j, I& bits, D& tail) {
  if constexpr (std::is_same_v<D, double>) {
    bits = kScaleTable[j].bits;
    tail = kScaleTable[j].tail;
    return;
  } else {
    const auto entry = [&](int l) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(&kScaleTable[j[l]])); };
    if constexpr (sizeof(D) == 16) {
      const __m128i e0 = entry(0), e1 = entry(1);
      bits = reinterpret_cast<I>(_mm_unpacklo_epi64(e0, e1));
      tail = reinterpret_cast<D>(_mm_unpackhi_epi64(e0, e1));
    } else {
#if defined(__AVX2__)
      const __m256i a = _mm256_inserti128_si256(_mm256_castsi128_si256(entry(0)), entry(2), 1);
      const __m256i b = _mm256_inserti128_si256(_mm256_castsi128_si256(entry(1)), entry(3), 1);
      bits = reinterpret_cast<I>(_mm256_unpacklo_epi64(a, b));
      tail = reinterpret_cast<D>(_mm256_unpackhi_epi64(a, b));
#endif
    }
  }
}

}  // namespace exp_detail

// The arithmetic of DeterministicExp for a double (I = std::uint64_t) or a lane vector of GCC's vector
// extension of 2 or 4 doubles (I: 64-bit unsigned lanes of the same width), inline for vectorised
// loops. Only correctly rounded +, -, *, min, max, integer bit operations and table reads, so every
// lane equals the scalar result.
// kNonPositive: the caller guarantees x <= 0 (or NaN), so only the lower clamp can act; same bits.
template <class D, class I, bool kNonPositive = false>
inline D DeterministicExpOf(D x) {
  using namespace exp_detail;
  x = kNonPositive ? ClampExpArgumentBelow(x) : ClampExpArgument(x);
  const D t = x * kInvLn2 + kShifter;
  const D k = t - kShifter;
  const D r = (x - k * kLn2Hi) - k * kLn2Lo;
  // The bits of t are those of kShifter plus k, and kShifter has its low 51 bits zero: t's low 7 bits are
  // j, and t's bits shifted left by 45 are k's (the shifter's bits leave the word).
  I tBits;
  std::memcpy(&tBits, &t, sizeof(D));
  I entryBits;
  D tail;
  // The index is masked, so also a NaN argument reads inside the table.
  LookUpScale<D, I>(tBits & (kTableSize - 1), entryBits, tail);
  const I scaleBits = entryBits + (tBits << (52 - kTableBits));
  D scale;
  std::memcpy(&scale, &scaleBits, sizeof(D));
  const D r2 = r * r;
  const D p = tail + (r + r2 * ((kC2 + r * kC3) + r2 * (kC4 + r * kC5)));
  return scale + scale * p;
}

}  // namespace inversion
