// Gaver-Stehfest weights for the inverse Laplace transform
//   f(t) ~ (ln 2 / t) * sum_{k=1..N} V_k F(k ln 2 / t),
// kept per even term count N = 2..18 once computed.
#pragma once

#include <array>

namespace inversion {

inline constexpr int kMaxStehfestTerms = 18;

struct GaverStehfestTable {
  // V_k for term count N at weights[(k - 1) * 9 + N/2 - 1].
  std::array<double, kMaxStehfestTerms*(kMaxStehfestTerms / 2)> weights{};
  std::array<unsigned char, kMaxStehfestTerms / 2> ready{};  // one flag per N/2 = 1..9
  int currentN = 0;
  int currentHalf = 0;
};

void ClearGaverStehfestTable(GaverStehfestTable& table);

// Makes N current and computes its weights unless they are ready; false (table unchanged) when N
// is odd or outside 2..18.
bool InitGaverStehfest(GaverStehfestTable& table, int n);

// V_k for M = N/2 terms: (-1)^(k+M) sum_j j^M (2j)! / ((M-j)! j! (j-1)! (k-j)! (2j-k)!),
// j = floor((k+1)/2) .. min(k, M), each term formed from log-gamma values.
double ComputeGaverStehfestWeights(int k, int half);

// V_k of the current N; 0 for k outside 1..N.
double GaverStehfestWeight(const GaverStehfestTable& table, int k);

// Whether the weights of N are computed; false for N odd or outside 1..18.
bool GaverStehfestWeightsReady(const GaverStehfestTable& table, int n);

}  // namespace inversion
