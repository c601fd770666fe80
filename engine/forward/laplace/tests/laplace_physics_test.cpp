#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "engine/forward/fht/fht_solver.h"
#include "engine/forward/laplace/laplace_solver.h"

namespace inversion {
namespace {

EarthModel Layers(std::vector<double> rho, std::vector<double> thickness) {
  EarthModel m;
  m.layer_count = static_cast<int>(rho.size());
  m.resistivity = rho;
  double depth = 0.0;
  for (std::size_t i = 0; i < rho.size(); ++i) {
    m.top_depth.push_back(depth);
    if (i < thickness.size()) depth += thickness[i];
  }
  return m;
}

LoopGeometry Square(double side, bool clockwise = false) {
  LoopGeometry g;
  g.loop_area = side * side;
  const double h = side / 2;
  g.corners_x = {h, -h, -h, h};
  g.corners_y = {h, h, -h, -h};
  if (clockwise) {
    std::swap(g.corners_x[1], g.corners_x[3]);
    std::swap(g.corners_y[1], g.corners_y[3]);
  }
  return g;
}

TEST(Explore, Print) {
  const EarthModel m = Layers({100.0}, {});
  LoopGeometry g = Square(40.0);
  FilterRepetitionConfig lp;
  lp.half_inverse_period = 25.0;
  ForwardOptions o;
  o.segmented_loop = 1;
  std::vector<double> t, r;
  ASSERT_TRUE(SolveLaplaceForward(m, g, RequestedTimes{}, lp, o, t, r));
  ForwardSolverOutput fht;
  SolveFhtForward(m, g, RequestedTimes{}, lp, o, fht);
  for (std::size_t i = 0; i < t.size(); i += 5)
    std::printf("%g %g %g %g\n", t[i], r[i], fht.response[i], r[i] / fht.response[i]);
}

}  // namespace
}  // namespace inversion
