#include "engine/forward/deterministic_exp.h"

#include <cstdint>
#include <cstring>

namespace inversion {
namespace {

// Reduction x = n ln2 + r with |r| <= ln2 / 2: n * kLn2Hi is exact (kLn2Hi has 32 significant bits),
// so only the tiny n * kLn2Lo carries rounding. exp(r) comes from the rational form
// 1 - ((lo - r c / (2 - c)) - hi), c = r - r^2 P(r^2), whose minimax P keeps the total error under 1 ulp.
constexpr double kInvLn2 = 1.44269504088896338700e+00;
constexpr double kLn2Hi = 6.93147180369123816490e-01;
constexpr double kLn2Lo = 1.90821492927058770002e-10;
constexpr double kP1 = 1.66666666666666019037e-01;
constexpr double kP2 = -2.77777777770155933842e-03;
constexpr double kP3 = 6.61375632143793436117e-05;
constexpr double kP4 = -1.65339022054652515390e-06;
constexpr double kP5 = 4.13813679705723846039e-08;
// 1.5 * 2^52: adding it rounds to the nearest integer, which then sits in the low mantissa bits.
constexpr double kShifter = 6755399441055744.0;
constexpr std::uint64_t kExponentBias = 1023;

#if defined(__AVX2__)
constexpr int kLanes = 4;
#else
constexpr int kLanes = 2;
#endif

// One code path for a scalar (D = double, I = uint64) and for a lane vector of GCC's vector extension:
// only correctly rounded +, -, *, / and integer bit operations, so every lane equals the scalar result.
template <class D, class I>
D ExpKernel(D x, D lower, D upper) {
  x = x < lower ? lower : x;
  x = x > upper ? upper : x;
  const D t = x * kInvLn2 + kShifter;
  const D n = t - kShifter;
  const D hi = x - n * kLn2Hi;
  const D lo = n * kLn2Lo;
  const D r = hi - lo;
  const D r2 = r * r;
  const D c = r - r2 * (kP1 + r2 * (kP2 + r2 * (kP3 + r2 * (kP4 + r2 * kP5))));
  const D y = 1.0 - ((lo - (r * c) / (2.0 - c)) - hi);
  I tBits;
  I shifterBits;
  const D shifter = D{} + kShifter;
  std::memcpy(&tBits, &t, sizeof(D));
  std::memcpy(&shifterBits, &shifter, sizeof(D));
  const I scaleBits = (tBits - shifterBits + kExponentBias) << 52;
  D scale;
  std::memcpy(&scale, &scaleBits, sizeof(D));
  return y * scale;
}

typedef double LaneDoubles __attribute__((vector_size(8 * kLanes)));
typedef std::uint64_t LaneInts __attribute__((vector_size(8 * kLanes)));

}  // namespace

double DeterministicExp(double x) { return ExpKernel<double, std::uint64_t>(x, -kExpArgumentLimit, kExpArgumentLimit); }

void DeterministicExp(const double* x, double* y, std::size_t count) {
  const LaneDoubles lower = LaneDoubles{} - kExpArgumentLimit;
  const LaneDoubles upper = LaneDoubles{} + kExpArgumentLimit;
  std::size_t i = 0;
  for (; i + kLanes <= count; i += kLanes) {
    LaneDoubles v;
    std::memcpy(&v, x + i, sizeof(v));
    v = ExpKernel<LaneDoubles, LaneInts>(v, lower, upper);
    std::memcpy(y + i, &v, sizeof(v));
  }
  for (; i < count; ++i) y[i] = DeterministicExp(x[i]);
}

}  // namespace inversion
