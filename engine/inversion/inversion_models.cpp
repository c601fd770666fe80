/*
 * Turns the start values of each position into the working models of the inversion, in the order
 * of the positions. The parameter layout decides which optional parts are filled: a type without a
 * block in it keeps the model's default. Geometry that has no start value is taken from the
 * position's first dataset alone.
 */
#include "engine/inversion/inversion_models.h"

#include <algorithm>
#include <cmath>

#include "engine/input/parameter_types.h"
#include "engine/inversion/parameter_layout.h"

namespace inversion {

double StartTxHeight(const ModelPositionRecord& p) {
  if (p.Model_start.TxHeight) return *p.Model_start.TxHeight;
  // The height is the third coordinate, so a shorter position list falls through to 0.
  if (!p.DataSet.empty() && p.DataSet.front().RxTxGeo.TxLoop_XYZPos.size() >= 3) {
    return p.DataSet.front().RxTxGeo.TxLoop_XYZPos[2];
  }
  return 0.0;
}

std::vector<InversionModel> BuildInversionModels(const InputModel& input,
                                                 const std::vector<ParameterLayoutEntry>& layout,
                                                 SimpleLogger* /*logger*/) {
  std::vector<InversionModel> models;
  models.reserve(input.Model_position.size());
  for (const ModelPositionRecord& p : input.Model_position) {
    InversionModel m;
    m.res = p.Model_start.Res;
    m.thk = p.Model_start.Thk;
    auto ip_values = [&](std::int32_t type, const std::vector<double>& start, std::vector<double>& target) {
      const std::optional<ParameterLayoutEntry> e = FindParameterBlock(type, layout);
      if (!e) return;
      // The list takes the layout's count whatever the input holds: with count 3, a start list of
      // 0.1, 0.2 becomes 0.1, 0.2, 0.0, and surplus values are dropped.
      target.assign(static_cast<size_t>(e->count), 0.0);
      std::copy_n(start.begin(), std::min(start.size(), target.size()), target.begin());
    };
    ip_values(IP_Cha, p.Model_start.IP_Cha, m.ip_cha);
    ip_values(IP_Tau, p.Model_start.IP_Tau, m.ip_tau);
    ip_values(IP_Pow, p.Model_start.IP_Pow, m.ip_pow);
    const DatasetRecord* first = p.DataSet.empty() ? nullptr : &p.DataSet.front();
    if (FindParameterBlock(TxHeight, layout)) m.tx_height = StartTxHeight(p);
    if (FindParameterBlock(RxTxDist, layout)) {
      if (p.Model_start.RxTxDist) {
        m.rxtx_dist = *p.Model_start.RxTxDist;
      } else if (first != nullptr && first->RxTxGeo.RxCoil_XYZPos.size() >= 2 &&
                 first->RxTxGeo.TxLoop_XYZPos.size() >= 2) {
        const std::vector<double>& rx = first->RxTxGeo.RxCoil_XYZPos;
        const std::vector<double>& tx = first->RxTxGeo.TxLoop_XYZPos;
        // Horizontal distance only, heights are ignored: a receiver at (13, 4) and a transmitter
        // at (10, 0) give hypot(3, 4) = 5.
        m.rxtx_dist = std::hypot(rx[0] - tx[0], rx[1] - tx[1]);
      } else {
        m.rxtx_dist = 0.0;
      }
    }
    // Packing comes last because it needs the fields set above.
    PackModelParameters(m, layout);
    models.push_back(std::move(m));
  }
  return models;
}

}  // namespace inversion
