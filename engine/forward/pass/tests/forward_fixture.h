// Small jobs for the forward-pass tests: layered models over a central-loop system.
#pragma once

#include <cmath>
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

// Predictions of every dataset, concatenated.
inline std::vector<double> AllPredictions(const ForwardPassResult& r) {
  std::vector<double> all;
  for (const DatasetPrediction& d : r.datasets) all.insert(all.end(), d.predicted.begin(), d.predicted.end());
  return all;
}

}  // namespace inversion::testing
