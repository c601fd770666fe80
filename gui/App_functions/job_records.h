// The engine job as the GUI builds it: one tree of plain records, created
// with their defaults and filled by assignment, and its JSON text. Field
// order is key order. Optional fields are absent (null) until set.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quarvel {

struct LP_Filter_C {
  std::int64_t N_Filt = 0;
  std::optional<std::vector<double>> CutOff;  // Hz
};

struct Waveform_C {
  std::optional<std::vector<double>> Time;  // s
  std::optional<std::vector<double>> Amplitude;
  std::optional<double> PeriodTime;  // s
};

struct RxTxGeo_C {
  double TxLoop_Area = 1.0;  // m²
  std::optional<std::vector<double>> RxCoil_XYZPos;
  std::optional<std::vector<double>> TxLoop_XYZPos;
  std::optional<std::vector<double>> TxLoop_CornersX;
  std::optional<std::vector<double>> TxLoop_CornersY;
};

// The gated data of one transmitter moment.
struct TEMDat_C {
  std::vector<double> dBdt_Inp;  // per unit transmitter moment
  std::vector<double> Std_Inp;   // relative
  std::vector<double> Time_Cen;  // s
  std::vector<double> Time_Open;
  std::vector<double> Time_Close;
  std::int64_t ResponseType = 2;
  std::int64_t GateShape = 1;
  std::optional<double> GateShapePar1;
  LP_Filter_C LP_Filter;
  Waveform_C Waveform;
  RxTxGeo_C RxTxGeo;
};

struct Mod1D_C {
  std::vector<double> Res;  // ohm-m
  std::vector<double> Thk;  // m
};

struct pos_Mod1D_C {
  std::array<double, 3> XYZ{0.0, 0.0, 0.0};
  std::int64_t LineNum = 0;
  std::int64_t StaNum = 0;
  Mod1D_C Model_start;
  std::int64_t N_DataSet = 1;
  std::vector<TEMDat_C> DataSet;
  std::vector<double> VCon_Res;
};

// The inline engine settings ("Orvex_Settings"); DOIdepthMax is a whole
// number of metres. A forward job turns LogData off: it has no data to fit,
// and the model's response is wanted whatever its sign.
struct InversionSettings {
  std::int64_t DOIdepthMax = 600;
  std::int64_t NormType_VerticalCon = 2;
  std::int64_t IteMax = 40;
  bool DOIcalc = true;
  bool DOIreUseG = false;
  bool LogData = true;
};

struct ModAll_C {
  std::vector<pos_Mod1D_C> Model_position{pos_Mod1D_C{}};
  std::int64_t N_Model_position = 1;
  std::int64_t N_Layer = 0;
  bool Smooth_model = true;
  bool IP_model = false;
  bool TxHeight_inv = false;
  bool RxTxdist_inv = false;
  std::int64_t EPSG = 0;
  InversionSettings Orvex_Settings;
};

// The job as one JSON object in declaration order: integers stay integers,
// reals stay reals, absent fields are null.
nlohmann::ordered_json Serialize(const ModAll_C& job);

// The job file text: Serialize with an indent of 2. Throws
// std::invalid_argument naming the field when a real is not finite.
std::string JobText(const ModAll_C& job);

}  // namespace quarvel
