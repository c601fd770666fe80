// Small jobs for the forward-pass tests: layered models over a central-loop system.
#pragma once

#include <cmath>
#include <iostream>
#include <numbers>
#include <string>
#include <vector>

#include "engine/forward/pass/forward_pass.h"

namespace inversion::testing {

inline std::vector<double> Logspace(double a, double b, int n) {
  std::vector<double> v(n);
  for (int i = 0; i < n; ++i) v[i] = a * std::pow(b / a, static_cast<double>(i) / (n - 1));
  return v;
}

// A dataset of narrow gates (2 % wide) centred on `centres`, central receiver on the ground.
inline DatasetRecord CentralLoopDataset(const std::vector<double>& centres, double side, int response_type) {
  DatasetRecord d;
  for (double c : centres) {
    d.Time_Open.push_back(c * 0.99);
    d.Time_Close.push_back(c * 1.01);
  }
  d.ResponseType = response_type;
  d.RxTxGeo.TxLoop_Area = side * side;
  d.RxTxGeo.TxLoop_XYZPos = {0.0, 0.0, 0.0};
  d.RxTxGeo.RxCoil_XYZPos = {0.0, 0.0, 0.0};
  d.RxTxGeo.TxLoop_CornersX = {side / 2, -side / 2, -side / 2, side / 2};
  d.RxTxGeo.TxLoop_CornersY = {side / 2, side / 2, -side / 2, -side / 2};
  return d;
}

inline ModelPositionRecord Position(const std::vector<double>& res, const std::vector<double>& thk,
                                    std::vector<DatasetRecord> datasets) {
  ModelPositionRecord p;
  p.Model_start.Res = res;
  p.Model_start.Thk = thk;
  p.DataSet = std::move(datasets);
  return p;
}

// One moment of a system like Kelvor2_40x40: its waveform (s), period and tapered gates from `first` (s) to
// `last` with 10 gates per decade overlapping by a quarter (unless given), as the GUI builds them.
struct Moment {
  std::vector<double> wave_time, wave_amp;
  double period;
  double first, last;
  int gates_per_decade = 10;
  double overlap = 0.25;
};
inline const Moment kLowMoment{{-200e-6, -199.75e-6, -199.25e-6, -198.5e-6, -197.25e-6, -195e-6, 0.0, 0.8e-6},
                               {0.0, 0.1847, 0.4596, 0.7118, 0.9058, 1.0, 1.0, 0.0},
                               1e-3,
                               2e-6,
                               250e-6};
inline const Moment kHighMoment{{-1000e-6, -998.5e-6, -995.5e-6, -991e-6, -983.5e-6, -970e-6, 0.0, 2e-6},
                                {0.0, 0.1847, 0.4596, 0.7118, 0.9058, 1.0, 1.0, 0.0},
                                5e-3,
                                5e-6,
                                1200e-6};

inline DatasetRecord MomentDataset(const Moment& m, double side, int shape, const std::vector<double>& cutoffs) {
  DatasetRecord d = CentralLoopDataset({}, side, 2);
  const double overlap = m.overlap;
  const double decades = std::log10(m.last / m.first);
  const int gates = static_cast<int>(std::floor(decades * m.gates_per_decade));
  const double step = decades / (gates + overlap / (1.0 - overlap));
  const double width = step / (1.0 - overlap);
  for (int i = 0; i < gates; ++i) {
    d.Time_Open.push_back(m.first * std::pow(10.0, i * step));
    d.Time_Close.push_back(m.first * std::pow(10.0, i * step + width));
  }
  d.GateShape = shape;
  d.GateShapePar1 = 0.5;
  d.Waveform.Time = m.wave_time;
  d.Waveform.Amplitude = m.wave_amp;
  d.Waveform.PeriodTime = m.period;
  if (!cutoffs.empty()) d.LP_Filter = LowPassFilterInput{static_cast<std::int32_t>(cutoffs.size()), cutoffs};
  return d;
}

// A shipped system: its square loop, receiver filters, gate window (0 square, 1 tapered) and the two moments'
// waveforms and tapered gates.
struct ShippedSystem {
  const char* name;
  double side;
  std::vector<double> cutoffs;
  int gate_shape;
  Moment low, high;
};

// Node times from microseconds.
inline std::vector<double> Us(std::vector<double> t) {
  for (double& v : t) v *= 1e-6;
  return t;
}

inline const std::vector<double> kRampAmplitude = {0.0, 0.1847, 0.4596, 0.7118, 0.9058, 1.0, 1.0, 0.0};

// Shipped systems as their system files give them: the tapered gates run from the tapering start to the last raw
// gate's close less the on-time. gui/App_functions/tests/forward_fixture_systems_test.cpp checks each row against
// the job the GUI builds from its file.
inline const ShippedSystem kKelvor1{
    "Kelvor1_5x5",
    5.0,
    {1e6, 1.5e6},
    1,
    {Us({-100.0, -99.85, -99.55, -99.1, -98.35, -97.0, 0.0, 0.5}), kRampAmplitude, 500e-6, 3.0e-6, 120e-6},
    {Us({-500.0, -499.25, -497.75, -495.5, -491.75, -485.0, 0.0, 1.2}), kRampAmplitude, 2500e-6, 3.5e-6, 600e-6}};
inline const ShippedSystem kMorvik5{
    "Morvik5_20x20",
    20.0,
    {3.5e5, 4.5e5},
    1,
    {Us({-500.0, -499.5, -498.5, -497.0, -494.5, -490.0, 0.0, 1.6}), kRampAmplitude, 2000e-6, 7.5e-6, 450e-6, 10, 0.3},
    {Us({-3000.0, -2995.0, -2985.0, -2970.0, -2945.0, -2900.0, 0.0, 4.0}), kRampAmplitude, 20000e-6, 12e-6, 6000e-6, 10,
     0.3}};
inline const ShippedSystem kKelvor2{
    "Kelvor2_40x40",
    40.0,
    {4e5, 6e5},
    1,
    {Us({-200.0, -199.75, -199.25, -198.5, -197.25, -195.0, 0.0, 0.8}), kRampAmplitude, 1000e-6, 6.0e-6, 250e-6},
    {Us({-1000.0, -998.5, -995.5, -991.0, -983.5, -970.0, 0.0, 2.0}), kRampAmplitude, 5000e-6, 7.0e-6, 1200e-6}};
inline const ShippedSystem kPondix6{"Pondix6_400x400",
                                    400.0,
                                    {1.5e5, 3e5},
                                    0,
                                    {Us({-2000.0, -1997.0, -1991.0, -1982.0, -1967.0, -1940.0, 0.0, 24.0}),
                                     kRampAmplitude, 10000e-6, 38e-6, 2800e-6, 8, 0.35},
                                    {Us({-10000.0, -9970.0, -9910.0, -9820.0, -9670.0, -9400.0, 0.0, 80.0}),
                                     kRampAmplitude, 50000e-6, 90e-6, 14000e-6, 8, 0.35}};

// The dataset with its transmitter loop as a regular 32-gon of the loop's area about the receiver. The FHT solver
// (without Segmented_loop) models a loop as the circle of its area, the Laplace-domain solver as wire segments along
// the corners; the 32-gon is that circle to the Laplace solver too (doubling the corners changes the errors measured
// with it by under 2 % of their size), so both solvers are held to a circular loop's truth.
inline DatasetRecord WithRoundLoop(DatasetRecord d) {
  constexpr int kCorners = 32;
  const double angle = 2.0 * std::numbers::pi / kCorners;
  const double circumradius = std::sqrt(2.0 * d.RxTxGeo.TxLoop_Area / (kCorners * std::sin(angle)));
  d.RxTxGeo.TxLoop_CornersX.clear();
  d.RxTxGeo.TxLoop_CornersY.clear();
  for (int k = 0; k < kCorners; ++k) {
    d.RxTxGeo.TxLoop_CornersX.push_back(circumradius * std::cos(k * angle));
    d.RxTxGeo.TxLoop_CornersY.push_back(circumradius * std::sin(k * angle));
  }
  return d;
}

// One figure for each forward solver: the FHT solver and the Laplace-domain solver (Use_Laplace_Forward).
struct SolverBounds {
  double fht, laplace;
  double For(bool laplace_solver) const { return laplace_solver ? laplace : fht; }
};

inline const char* SolverName(bool laplace_solver) { return laplace_solver ? "Laplace" : "FHT"; }

// Prints a case's largest measured error, named by `what`, next to its bound, so that the figures can be re-measured
// from the log.
template <class... Parts>
void ReportLargestError(double error, double bound, const Parts&... what) {
  std::cout << "Largest error, ";
  (std::cout << ... << what) << ": " << 100.0 * error << " % (bound " << 100.0 * bound << " %)\n";
}

// Res (and Thk unless smooth) inverted as logarithms, as the inversion lays them out.
inline std::vector<ParameterLayoutEntry> LayeredLayout(int n_layers, bool with_thickness) {
  std::vector<ParameterLayoutEntry> layout = {{0, 0, n_layers, true, 0}};
  if (with_thickness) layout.push_back({1, n_layers, n_layers - 1, true, 1});
  return layout;
}

inline std::vector<InversionModel> ModelsOf(const InputModel& input) {
  std::vector<InversionModel> models;
  for (const ModelPositionRecord& p : input.Model_position) {
    InversionModel m;
    m.res = p.Model_start.Res;
    m.thk = p.Model_start.Thk;
    models.push_back(m);
  }
  return models;
}

// Each dataset's predicted gates over a half-space of resistivity `rho`, without derivatives.
inline std::vector<std::vector<double>> HalfSpaceGates(double rho, const std::vector<DatasetRecord>& datasets,
                                                       const EngineSettings& settings) {
  InputModel input;
  input.N_Layer = 1;
  input.Model_position.push_back(Position({rho}, {}, datasets));
  std::vector<InversionModel> models = ModelsOf(input);
  const ForwardPassResult r = RunForwardPass(
      input, models, LayeredLayout(1, false), settings, ObservedData{},
      {.with_derivatives = false, .record_model_predictions = false, .store_dataset_predictions = false}, nullptr);
  std::vector<std::vector<double>> gates;
  for (const DatasetPrediction& d : r.datasets) gates.push_back(d.predicted);
  return gates;
}

// Predictions of every dataset, concatenated.
inline std::vector<double> AllPredictions(const ForwardPassResult& r) {
  std::vector<double> all;
  for (const DatasetPrediction& d : r.datasets) all.insert(all.end(), d.predicted.begin(), d.predicted.end());
  return all;
}

}  // namespace inversion::testing
