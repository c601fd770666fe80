// The engine settings record: one field per settings-file key, with the values in force before any key is
// read. Number lists hold one value per ParTypes entry. Filled by ReadSettingsFile.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace inversion {

inline constexpr std::int32_t kMinSettingsVersion = 5;
// Largest IteMax and N_Threads a settings file may ask for.
inline constexpr std::int32_t kMaxIteMax = 10000;
inline constexpr std::int32_t kMaxThreads = 1024;

// Sparse solver codes of the "SparseSolver" key.
inline constexpr std::int32_t kSparseSolverAuto = 0;
inline constexpr std::int32_t kSparseSolverDirect = 1;  // "mkl" / "pardiso"
inline constexpr std::int32_t kSparseSolverEigen = 2;

struct EngineSettings {
  std::int32_t Version = 0;
  std::vector<std::int32_t> ParTypes;
  std::vector<double> ParMin;
  std::vector<double> ParMax;
  bool LogData = false;
  bool SCI_Contraints = false;
  double SCI_MaxDistance = 0;
  double LC_RefDistance = 0;
  double SCI_RefDistance = 300;
  double LC_AutoScalePower = 0.75;
  std::int32_t NormType_VerticalCon = 2;
  std::int32_t NormType_LateralCon = 2;
  double Norm_Lateral_GammaInit = 0.1;
  double Norm_Lateral_GammaMin = 0.001;
  double Norm_L1_Epsilon = 0.001;
  bool LC_AutoScale = false;
  bool LC_ElevationRef = false;
  bool PriorModel = false;
  bool Segmented_loop = false;
  bool Zero_Coupled = false;
  bool Waveform_Rep = false;
  bool Waveform_Convolve = false;
  bool Use_Laplace_Forward = false;
  bool Numerical_Derivatives = false;
  bool NBC_Numerical_Derivative = false;
  bool NBC_Adjoint_Derivative = true;
  std::vector<double> StepMax;
  std::vector<double> StepMaxUp;
  std::vector<double> StepMaxDown;
  std::vector<double> StepMin;
  std::int32_t StepMaxNfixed = 0;
  std::vector<double> Damp_MaxDiag_Scaling;
  std::vector<double> Damp_MaxDiag_ScalingMax;
  std::vector<double> Damp_MaxDiag_ScalingUp;
  std::vector<double> Damp_FactorUp;
  std::int32_t Damp_NtryMax = 0;
  double NormRelChange = 0;
  double NormAbsMin = 0;
  std::int32_t IteMax = 0;
  bool DOIcalc = false;
  bool DOIreUseG = true;
  std::int32_t DOINlayer = 25;
  double DOIdepthMax = 600;
  double DOIthreshold = 14;
  double DOIthreshold_IP = 0.1;
  bool ModelAnalysis = false;
  bool FwrKeepAll = false;
  std::int32_t N_Threads = 0;
  std::int32_t SparseSolver = kSparseSolverAuto;
  std::filesystem::path SettingsFilePath;
};

}  // namespace inversion
