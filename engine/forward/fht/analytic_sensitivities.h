// Analytic derivative columns of the FHT solver without IP: the response and its conductivity
// columns in one pass over the time samples; the narrow (adjoint) kernel gives the thickness and
// TxHeight columns in the same pass, the wide kernel through separate transforms afterwards.
#pragma once

#include <vector>

#include "engine/forward/fht/fht_setup.h"

namespace inversion {

// Fills response and the resistivity group (derivatives with respect to layer conductivity) when
// derivatives are wanted analytically, with the narrow kernel also the thickness group and the
// TxHeight column; always true.
bool FhtAnalyticSensitivities(const FhtSetup& setup, FhtDerivativeColumns& columns, std::vector<double>& response);

// With Cole-Cole IP: the response and every column in one pass of the narrow kernel (conductivity,
// thickness, TxHeight, then m, tau, c of every layer); the RxTxDist column by finite difference.
// False only when that re-solve failed.
bool FhtAnalyticSensitivitiesIp(const FhtSetup& setup, FhtDerivativeColumns& columns, std::vector<double>& response);

// For the wide kernel: fills the thickness group (derivative with respect to each layer's thickness,
// deeper interfaces moving with it) and the TxHeight column (transmitter and receiver raised
// together); always true.
bool FhtAnalyticThicknessAndHeightColumns(const FhtSetup& setup, FhtDerivativeColumns& columns);

}  // namespace inversion
