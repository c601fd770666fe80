// Writes Laplace-domain solves (response and every derivative column) of a fixed set of configurations; the
// two instruction-set builds must give the same bits.
#include <vector>

#include "engine/forward/laplace/laplace_solver.h"
#include "engine/forward/laplace/tests/isa_probe_run.h"

namespace {

using namespace inversion;

std::vector<double> Probe() {
  EarthModel m;
  ReceiverLowPass lp;
  testing::IsaProbeEarth(m, lp);
  std::vector<double> all;
  for (int kind = 0; kind < 3; ++kind) {
    LoopGeometry g;
    g.loopArea = 1600.0;
    g.txHeight = {1.0, 1.0};
    g.rxHeight = {1.0, 1.0};
    g.cornersX = {-20.0, 20.0, 20.0, -20.0};
    g.cornersY = {-20.0, -20.0, 20.0, 20.0};
    g.rxX = kind == 2 ? 3.0 : 0.0;
    g.rxY = kind == 2 ? 4.0 : 0.0;
    ForwardOptions o;
    o.wantDerivatives = 1;
    o.txHeightColumn = 1;
    o.numericalDerivatives = kind == 1 ? 1 : 0;
    ForwardSolverOutput out;
    if (!SolveLaplaceWithDerivatives(m, g, RequestedTimes{}, lp, o, out)) return {};
    all.insert(all.end(), out.response.begin(), out.response.end());
    all.insert(all.end(), out.derivatives.begin(), out.derivatives.end());
  }
  return all;
}

}  // namespace

int main(int argc, char** argv) { return inversion::testing::RunIsaProbe(argc, argv, "laplace_isa_probe", Probe); }
