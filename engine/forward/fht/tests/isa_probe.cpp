// Writes FHT solves of a fixed set of configurations, without and with Cole-Cole IP; the two instruction-set
// builds must give the same bits.
#include <vector>

#include "engine/forward/laplace/solve_raw_forward.h"
#include "engine/forward/laplace/tests/isa_probe_run.h"

namespace {

using namespace inversion;

std::vector<double> Probe() {
  EarthModel m;
  FilterRepetitionConfig lp;
  testing::IsaProbeEarth(m, lp);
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

}  // namespace

int main(int argc, char** argv) { return inversion::testing::RunIsaProbe(argc, argv, "isa_probe", Probe); }
