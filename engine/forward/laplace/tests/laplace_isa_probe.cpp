// Writes Laplace-domain solves (response and every derivative column) of a fixed set of configurations; the
// two instruction-set builds must give the same bits.
#include <vector>

#include "engine/forward/laplace/laplace_solver.h"
#include "engine/forward/laplace/tests/isa_probe_run.h"

namespace {

using namespace inversion;

std::vector<double> Probe() {
  EarthModel m;
  FilterRepetitionConfig lp;
  testing::IsaProbeEarth(m, lp);
  std::vector<double> all;
  for (int kind = 0; kind < 3; ++kind) {
    LoopGeometry g;
    g.loop_area = 1600.0;
    g.tx_height = {1.0, 1.0};
    g.rx_height = {1.0, 1.0};
    g.corners_x = {-20.0, 20.0, 20.0, -20.0};
    g.corners_y = {-20.0, -20.0, 20.0, 20.0};
    g.rx_dx = kind == 2 ? 3.0 : 0.0;
    g.rx_dy = kind == 2 ? 4.0 : 0.0;
    ForwardOptions o;
    o.want_derivatives = 1;
    o.txheight_column = 1;
    o.numerical_derivatives = kind == 1 ? 1 : 0;
    ForwardSolverOutput out;
    if (!SolveLaplaceWithDerivatives(m, g, RequestedTimes{}, lp, o, out)) return {};
    all.insert(all.end(), out.response.begin(), out.response.end());
    all.insert(all.end(), out.derivatives.begin(), out.derivatives.end());
  }
  return all;
}

}  // namespace

int main(int argc, char** argv) { return inversion::testing::RunIsaProbe(argc, argv, "laplace_isa_probe", Probe); }
