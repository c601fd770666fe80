// One gated sounding curve of a model position, as read from an element of its "DataSet" array, with its
// waveform, geometry (loop area from the corners) and optional low-pass filter.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/input/kept_json.h"

namespace inversion {

struct WaveformInput {
  std::vector<double> Time;
  std::vector<double> Amplitude;
  double PeriodTime = 0.0;
};

struct TxLoopInput {
  double TxLoop_Area = 0.0;
  std::vector<double> RxCoil_XYZPos;
  std::vector<double> TxLoop_XYZPos;
  std::vector<double> TxLoop_CornersX;
  std::vector<double> TxLoop_CornersY;
};

struct LowPassFilterInput {
  std::int32_t N_Filt = 0;
  std::vector<double> CutOff;
};

struct DatasetRecord {
  std::vector<double> dBdt_Inp;
  std::vector<double> Std_Inp;
  std::vector<double> Time_Open;
  std::vector<double> Time_Close;
  std::string MomentType;
  KeptJson input_json;  // copy of the dataset object; null when the element was not an object
  // Set by the reader: of "dBdt_Inp", "Std_Inp", "Time_Open" and "Time_Close", input_json lacks each one that
  // held floats only, since its typed sequence gives it back exactly (DatasetJsonAsRead).
  bool gate_arrays_in_record = false;
  std::int32_t ResponseType = 0;
  std::int32_t GateShape = 0;
  double GateShapePar1 = 0.0;
  WaveformInput Waveform;
  TxLoopInput RxTxGeo;
  std::optional<LowPassFilterInput> LP_Filter;
  std::vector<double> dBdt_Fwr;  // filled by the forward pass
  std::vector<double> Times;     // filled by the forward pass
};

// Reads one element of a position's "DataSet" array. A "RxTxGeo" or "LP_Filter" present with a kind other
// than object (or null) throws "Field '<key>' must be an object when present."
DatasetRecord ReadDatasetRecord(const nlohmann::json& element);

// The dataset's JSON object as the job file gave it: input_json with the gate arrays that the reader left to
// the typed sequences put back (from the sequences as they are now; the IPC gate culling shortens them).
nlohmann::json DatasetJsonAsRead(const DatasetRecord& record);

}  // namespace inversion
