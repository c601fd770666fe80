// Writes FHT solves of a fixed set of configurations, without and with Cole-Cole IP; the two instruction-set
// builds must give the same bits.
#include <vector>

#include "engine/forward/laplace/solve_raw_forward.h"
#include "engine/forward/laplace/tests/isa_probe_run.h"

namespace {

using namespace inversion;

std::vector<double> Probe() {
  EarthModel m;
  ReceiverLowPass lp;
  testing::IsaProbeEarth(m, lp);
  std::vector<double> all;
  // Each loop kind without and with Cole-Cole IP.
  for (int run = 0; run < 8; ++run) {
    const int kind = run % 4;
    const bool ip = run >= 4;
    if (ip) {
      m.ipCharge = {0.05, 0.4, 0.0, 0.2, 0.1};
      m.ipTau = {1e-3, 3e-3, 1e-3, 1e-4, 1e-2};
      m.ipPower = {0.5, 0.6, 0.5, 0.8, 0.3};
    }
    LoopGeometry g;
    g.loopArea = 1600.0;
    g.txHeight = {1.0, 1.0};
    g.rxHeight = {kind == 1 ? 3.0 : 1.0, kind == 1 ? 3.0 : 1.0};
    g.zeroCoupled = kind == 1 ? 1 : 0;
    g.cornersX = {-20.0, 20.0, 20.0, -20.0};
    g.cornersY = {-20.0, -20.0, 20.0, 20.0};
    g.rxX = 3.0;
    g.rxY = 4.0;
    g.rxOffset = 5.0;
    ForwardOptions o;
    o.wantDerivatives = 1;
    o.txHeightColumn = 1;
    o.lowPassFilter = 1;
    o.segmentedLoop = kind >= 2 ? 1 : 0;
    o.rxTxDistColumn = kind == 3 ? 1 : 0;
    o.adjointDerivatives = kind == 0 ? 1 : 0;
    o.ipActive = ip ? 1 : 0;
    const RawForwardResult r = SolveRawForward(m, g, RequestedTimes{}, lp, o);
    all.insert(all.end(), r.response.begin(), r.response.end());
    all.insert(all.end(), r.derivatives.begin(), r.derivatives.end());
  }
  return all;
}

}  // namespace

int main(int argc, char** argv) { return inversion::testing::RunIsaProbe(argc, argv, "isa_probe", Probe); }
