// One model position of a job file: coordinates, line and station, constraint values, datasets and the start
// model. The result members (DOI..., DataFit) are 0 after reading and are set by the inversion.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/input/dataset_record.h"
#include "engine/input/kept_json.h"

namespace inversion {

struct ModelStartValues {
  std::vector<double> Res;
  std::vector<double> Thk;
  std::vector<double> IP_Cha;
  std::vector<double> IP_Tau;
  std::vector<double> IP_Pow;
  std::optional<double> TxHeight;
  std::optional<double> RxTxDist;
};

struct ModelPositionRecord {
  std::vector<double> XYZ;
  KeptJson input_json;  // copy of the position object but "DataSet"; null when the element was not an object
  std::int32_t LineNum = 0;
  std::int32_t StaNum = 0;
  double DOI = 0.0;
  double DOI_IP_Cha = 0.0;
  double DOI_IP_Tau = 0.0;
  double DOI_IP_Pow = 0.0;
  double DataFit = 0.0;
  std::vector<double> LCon_Res;
  std::vector<double> LCon_Thk;
  std::vector<double> LCon_IP_Cha;
  std::vector<double> LCon_IP_Tau;
  std::vector<double> LCon_IP_Pow;
  std::vector<double> LCon_TxHeight;
  std::vector<double> LCon_RxTxDist;
  std::vector<double> VCon_Res;
  std::vector<double> VCon_IP_Cha;
  std::vector<double> VCon_IP_Tau;
  std::vector<double> VCon_IP_Pow;
  std::vector<double> PCon_Res;
  std::vector<double> PCon_Thk;
  std::vector<double> PCon_IP_Cha;
  std::vector<double> PCon_IP_Tau;
  std::vector<double> PCon_IP_Pow;
  std::vector<double> PCon_TxHeight;
  std::vector<double> PCon_RxTxDist;
  std::vector<DatasetRecord> DataSet;
  ModelStartValues Model_start;
};

// Reads one element of the job's "Model_position" array. A "DataSet" present as a non-array, or a
// "Model_start" present as a non-object (null counts as absent), throws "Field '<key>' must be ... when present."
ModelPositionRecord ReadModelPosition(const nlohmann::json& position);

}  // namespace inversion
