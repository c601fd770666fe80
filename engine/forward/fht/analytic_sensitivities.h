// Analytic derivative columns of the FHT solver: the response and its conductivity, thickness and
// TxHeight columns (with IP also the m, tau and c columns) in one pass of the adjoint kernel over the
// time samples.
#pragma once

#include <vector>

#include "engine/forward/fht/fht_setup.h"

namespace inversion {

// Fills response, the resistivity group (derivatives with respect to layer conductivity), the
// thickness group (each layer's thickness, deeper interfaces moving with it) and the TxHeight column
// (transmitter and receiver raised together) when derivatives are wanted analytically; always true.
bool FhtAnalyticSensitivities(const FhtSetup& setup, FhtDerivativeColumns& columns, std::vector<double>& response);

// With Cole-Cole IP: the response and every column in one pass of the kernel (conductivity,
// thickness, TxHeight, then m, tau, c of every layer); the RxTxDist column by finite difference.
// False only when that re-solve failed.
bool FhtAnalyticSensitivitiesIp(const FhtSetup& setup, FhtDerivativeColumns& columns, std::vector<double>& response);

}  // namespace inversion
