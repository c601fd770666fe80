// Writes FHT solves of a fixed set of configurations to a text file, or compares two such files for
// equal bits (17 significant digits read back exactly). Built once against each instruction-set build
// of the solver so CTest can check that both builds compute the same numbers.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <string>
#include <vector>

#include "engine/forward/laplace/solve_raw_forward.h"

namespace {

using namespace inversion;

constexpr int kSkip = 77;

std::vector<double> Probe() {
  EarthModel m;
  m.layer_count = 5;
  m.resistivity = {40.0, 8.0, 150.0, 20.0, 500.0};
  m.top_depth = {0.0, 10.0, 35.0, 70.0, 130.0};
  FilterRepetitionConfig lp;
  lp.half_inverse_period = 25.0;
  lp.cutoff_hz = {3e5, 4.5e5};
  std::vector<double> all;
  // Each loop kind without and with Cole-Cole IP.
  for (int run = 0; run < 8; ++run) {
    const int kind = run % 4;
    const bool ip = run >= 4;
    if (ip) {
      m.ip_cha = {0.05, 0.4, 0.0, 0.2, 0.1};
      m.ip_tau = {1e-3, 3e-3, 1e-3, 1e-4, 1e-2};
      m.ip_pow = {0.5, 0.6, 0.5, 0.8, 0.3};
    }
    LoopGeometry g;
    g.loop_area = 1600.0;
    g.tx_height = {1.0, 1.0};
    g.rx_height = {kind == 1 ? 3.0 : 1.0, kind == 1 ? 3.0 : 1.0};
    g.zero_coupled = kind == 1 ? 1 : 0;
    g.corners_x = {-20.0, 20.0, 20.0, -20.0};
    g.corners_y = {-20.0, -20.0, 20.0, 20.0};
    g.rx_dx = 3.0;
    g.rx_dy = 4.0;
    g.rx_offset = 5.0;
    ForwardOptions o;
    o.want_derivatives = 1;
    o.txheight_column = 1;
    o.lowpass_filter = 1;
    o.segmented_loop = kind >= 2 ? 1 : 0;
    o.rxtxdist_column = kind == 3 ? 1 : 0;
    o.adjoint_derivatives = kind == 0 ? 1 : 0;
    o.ip_active = ip ? 1 : 0;
    const RawForwardResult r = SolveRawForward(m, g, RequestedTimes{}, lp, o);
    all.insert(all.end(), r.response.begin(), r.response.end());
    all.insert(all.end(), r.derivatives.begin(), r.derivatives.end());
  }
  return all;
}

bool Read(const std::string& path, std::vector<double>& values) {
  std::ifstream in(path);
  if (!in) return false;
  double v;
  while (in >> v) values.push_back(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "write" && argc == 3) {
#if defined(__AVX2__)
    if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) return kSkip;
#endif
    std::ofstream out(argv[2]);
    out << std::setprecision(17);
    for (double v : Probe()) out << v << '\n';
    return out ? 0 : 1;
  }
  if (mode == "compare" && argc == 4) {
    std::vector<double> a, b;
    if (!Read(argv[2], a) || !Read(argv[3], b)) return kSkip;
    if (a.empty() || a.size() != b.size()) {
      std::cerr << "The probe files differ in length: " << a.size() << " and " << b.size() << ".\n";
      return 1;
    }
    std::size_t differ = 0;
    for (std::size_t i = 0; i < a.size(); ++i) differ += a[i] != b[i] ? 1 : 0;
    std::cout << a.size() << " values, " << differ << " differ\n";
    return differ == 0 ? 0 : 1;
  }
  std::cerr << "usage: isa_probe write <file> | compare <file> <file>\n";
  return 2;
}
