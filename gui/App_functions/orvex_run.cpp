/*
 * Runs one engine job from start to finish and stores its result in the system's Model.
 * Orvex_Fwr_Inv_1mod_LM_HM checks the start model, fills the job record, writes it as JSON, lets
 * RunLauncher wait for the child process and reads the output file back. The Moment records tie
 * the steps together: they refer straight to the Model's arrays, so what is written through them
 * is written to the system. The call blocks until the engine ends, and results are stored only
 * after the checks on them have passed.
 */
#include "gui/App_functions/orvex_run.h"

#include <unistd.h>

#include <cmath>
#include <iostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include <QProcess>
#include <QStringList>

#include "gui/App_functions/job_records.h"
#include "gui/App_functions/json_text.h"
#include "gui/App_functions/orvex_output.h"
#include "wqb_reader/file_readers/protocol/errors.h"

namespace quarvel {

namespace fs = std::filesystem;
using wqb::protocol::ValueError;

namespace {

// The per-gate arrays and the waveform of one moment.
struct Moment {
  std::string name;
  // Mask, data and deviations are writable references because a forward run replaces them in
  // place; the system must outlive the record.
  std::vector<bool>& mask;
  std::vector<double>& dBdt;
  std::vector<double>& std_dev;
  const std::vector<double>& open;
  const std::vector<double>& close;
  const std::vector<double>& center;
  const std::vector<double>& waveform_time;
  const std::vector<double>& waveform_amplitude;
  std::int64_t period_time;
};

std::array<Moment, 2> Moments(SystemClass& s) {
  ModelClass& m = s.Model;
  return {Moment{"LM", m.mask_dBdt_LM, m.dBdt_LM, m.std_LM, m.time_open_LM, m.time_close_LM, m.time_center_LM,
                 s.RxTxSpecs.LM_Waveform_Time, s.RxTxSpecs.LM_Waveform_Amplitude, s.Timing.LM_PeriodTime},
          Moment{"HM", m.mask_dBdt_HM, m.dBdt_HM, m.std_HM, m.time_open_HM, m.time_close_HM, m.time_center_HM,
                 s.RxTxSpecs.HM_Waveform_Time, s.RxTxSpecs.HM_Waveform_Amplitude, s.Timing.HM_PeriodTime}};
}

std::vector<double> Microseconds(const std::vector<double>& us) {
  std::vector<double> s(us.size());
  for (size_t i = 0; i < us.size(); ++i) s[i] = us[i] * 1e-6;
  return s;
}

// Copies only the unmasked gates, so the dataset can be shorter than the moment. The per-gate
// arrays must already have equal lengths, as they are all indexed by the size of center.
TEMDat_C Dataset(const SystemClass& sys, const Moment& m, std::int64_t gate_shape) {
  TEMDat_C d;
  for (size_t i = 0; i < m.center.size(); ++i) {
    if (!m.mask[i]) continue;
    d.Time_Open.push_back(m.open[i]);
    d.Time_Close.push_back(m.close[i]);
    d.Time_Cen.push_back(m.center[i]);
    d.dBdt_Inp.push_back(m.dBdt[i]);
    d.Std_Inp.push_back(m.std_dev[i]);
  }
  const auto& rx = sys.RxTxSpecs;
  d.LP_Filter.N_Filt = static_cast<std::int64_t>(rx.LPFilter_1order.size());
  d.LP_Filter.CutOff = rx.LPFilter_1order;
  d.RxTxGeo.TxLoop_XYZPos = std::vector<double>{rx.TxLoop_XYZPos.x, rx.TxLoop_XYZPos.y, rx.TxLoop_XYZPos.z};
  d.RxTxGeo.RxCoil_XYZPos = std::vector<double>{rx.RxCoil_XYZPos.x, rx.RxCoil_XYZPos.y, rx.RxCoil_XYZPos.z};
  const double x = rx.TxLoop_XYLength.x;
  const double y = rx.TxLoop_XYLength.y;
  d.RxTxGeo.TxLoop_Area = x * y;
  // The corners run round a rectangle centred on the origin: lengths 40 and 20 give (20, 10),
  // (-20, 10), (-20, -10) and (20, -10), with an area of 800.
  d.RxTxGeo.TxLoop_CornersX = std::vector<double>{x / 2, -x / 2, -x / 2, x / 2};
  d.RxTxGeo.TxLoop_CornersY = std::vector<double>{y / 2, y / 2, -y / 2, -y / 2};
  d.ResponseType = 2;
  d.Waveform.Time = Microseconds(m.waveform_time);
  d.Waveform.Amplitude = m.waveform_amplitude;
  d.Waveform.PeriodTime = static_cast<double>(m.period_time) * 1e-6;
  d.GateShape = gate_shape;
  d.GateShapePar1 = sys.Tapering.ChA_WinFuncPar1;
  return d;
}

// The engine logs its failure as one "[ERROR] ..." line in <job base>.log;
// the last such line of the log, or nothing when there is none to read.
std::string EngineErrorLine(const fs::path& log) {
  std::string text;
  try {
    text = ReadGuardedFile(log, kMaxEngineFileSize);
  } catch (const std::runtime_error&) {
    return "";
  }
  std::string found;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // A later match overwrites an earlier one, which leaves the last.
    if (line.starts_with("[ERROR]")) found = line;
    start = end + 1;
  }
  return found;
}

void RunLauncher(const fs::path& launcher, const fs::path& job, const fs::path& settings) {
  // The log of an earlier run must not speak for this one.
  const fs::path log = fs::path(job).replace_extension(".log");
  ::unlink(log.c_str());
  QProcess child;
  child.setProgram(QString::fromStdString(launcher.string()));
  child.setArguments({QString::fromStdString(job.string()), QString::fromStdString(settings.string())});
  child.setStandardOutputFile(QProcess::nullDevice());
  child.setStandardErrorFile(QProcess::nullDevice());
  child.start();
  // -1 means no time limit, here and in the wait for the finish, so a long inversion is not cut
  // off.
  if (!child.waitForStarted(-1)) {
    throw std::runtime_error("The engine launcher " + launcher.string() +
                             " could not be started: " + child.errorString().toStdString());
  }
  child.waitForFinished(-1);
  // The exit code means something only after a normal exit; a crashed child is reported with Qt's
  // error text instead.
  if (child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0) return;
  const std::string command = launcher.string() + " " + job.string() + " " + settings.string();
  std::cout << "Error "
            << (child.exitStatus() == QProcess::NormalExit
                    ? "Command '" + command + "' returned non-zero exit status " + std::to_string(child.exitCode()) +
                          "."
                    : "Command '" + command + "' ended abnormally: " + child.errorString().toStdString() + ".")
            << std::endl;
  const std::string reason = EngineErrorLine(log);
  throw std::runtime_error(reason.empty() ? std::string(kEngineFailure) : kEngineFailure + ("\n" + reason));
}

}  // namespace

void ValidateStartModel(const TrueModClass& model) {
  const size_t n = model.Res_start.size();
  if (n < 2 || n > kMaxJobLayers) {
    throw ValueError("A model needs 2 to " + std::to_string(kMaxJobLayers) + " layers, not " + std::to_string(n) + ".");
  }
  if (model.Thk_start.size() != n - 1) {
    throw ValueError("A model of " + std::to_string(n) + " layers needs " + std::to_string(n - 1) +
                     " thicknesses, not " + std::to_string(model.Thk_start.size()) + ".");
  }
  for (double r : model.Res_start) {
    if (!std::isfinite(r) || !(r > 0)) throw ValueError("Every resistivity of the model must be finite and above 0.");
  }
  for (double t : model.Thk_start) {
    if (!std::isfinite(t) || !(t > 0)) throw ValueError("Every thickness of the model must be finite and above 0.");
  }
  if (!model.Vcon.empty() && model.Vcon.size() != n - 1) {
    throw ValueError("The model needs one vertical constraint per interface.");
  }
  for (double v : model.Vcon) {
    if (!std::isfinite(v)) throw ValueError("Every vertical constraint of the model must be finite.");
  }
}

fs::path OrvexOutputPath(const fs::path& Orvex_input_file) {
  fs::path out = Orvex_input_file;
  out.replace_filename(Orvex_input_file.stem().string() + "_output" + Orvex_input_file.extension().string());
  return out;
}

void Orvex_Fwr_Inv_1mod_LM_HM(SystemClass& TEM_sys, const TrueModClass& StartMod, const fs::path& Orvex_input_file,
                              bool RunInv_TF, const fs::path& program_folder) {
  // Checked before anything in the system is touched, so a bad start model leaves the Model as it
  // was.
  ValidateStartModel(StartMod);
  // The tapering's window function reaches the job only for stack types 3 and 13; other types send
  // 0.
  const std::int64_t gate_shape =
      TEM_sys.Aux.SaveStackType == 3 || TEM_sys.Aux.SaveStackType == 13 ? TEM_sys.Tapering.ChA_WinFunc : 0;

  ModAll_C job;
  job.Orvex_Settings.NormType_VerticalCon = TEM_sys.Inv_ModelNorm;
  job.Orvex_Settings.DOIdepthMax = TEM_sys.DOIMaxDepth;
  // Zero iterations leave the start model as given, which makes the run a forward one.
  job.Orvex_Settings.IteMax = RunInv_TF ? 40 : 0;
  job.Orvex_Settings.DOIcalc = RunInv_TF;
  if (RunInv_TF) job.Orvex_Settings.DOIreUseG = false;
  job.Orvex_Settings.LogData = RunInv_TF;
  job.Smooth_model = RunInv_TF;
  job.N_Layer = static_cast<std::int64_t>(StartMod.Res_start.size());
  pos_Mod1D_C& position = job.Model_position.at(0);
  position.Model_start.Res = StartMod.Res_start;
  position.Model_start.Thk = StartMod.Thk_start;
  position.VCon_Res = StartMod.Vcon;

  std::array<Moment, 2> moments = Moments(TEM_sys);
  for (Moment& m : moments) {
    const size_t n = m.center.size();
    if (!RunInv_TF) {
      if (n == 0) {
        throw ValueError("The system " + TEM_sys.SystemName + " has no gates in its " + m.name +
                         " moment; an analysis needs gates in both moments.");
      }
      // Placeholder data let a forward job take the same path as an inversion: arrays of equal
      // length and a full mask, so no gate is left out. The 999s are overwritten by the response
      // at the end, while the deviations of 0.03 and the mask stay in the Model.
      m.std_dev.assign(n, 0.03);
      m.dBdt.assign(n, 999.0);
      m.mask.assign(n, true);
    }
    // Dataset indexes these arrays by one shared gate number, so a shorter one would be read past
    // its end. After the fill above, only open and close can still differ in a forward run.
    if (m.open.size() != n || m.close.size() != n || m.dBdt.size() != n || m.std_dev.size() != n ||
        m.mask.size() != n) {
      throw ValueError("The gate arrays of the " + m.name + " moment of " + TEM_sys.SystemName + " differ in length.");
    }
  }
  std::vector<const Moment*> sent;
  for (const Moment& m : moments) {
    // A moment with no used gate gets no dataset, so an inversion can run on one moment alone.
    if (std::find(m.mask.begin(), m.mask.end(), true) == m.mask.end()) continue;
    position.DataSet.push_back(Dataset(TEM_sys, m, gate_shape));
    // Entry i belongs to dataset i, LM before HM. The pointers lead into moments, which must stay
    // in place until the results are stored.
    sent.push_back(&m);
  }
  position.N_DataSet = static_cast<std::int64_t>(position.DataSet.size());
  if (sent.empty()) {
    throw ValueError(
        "The system " + TEM_sys.SystemName +
        " has no usable gate: every gate has a data error above the largest one used or a response that is not "
        "positive.");
  }

  WriteFileAtomically(Orvex_input_file, JobText(job), Durability::kScratch);
  const fs::path output = OrvexOutputPath(Orvex_input_file);
  // Removed before the launch, so that an output found afterwards cannot be left over from an
  // earlier run.
  fs::remove(output);
  RunLauncher(GetOrvexExecutablePath(program_folder), Orvex_input_file, GetOrvexSettingsPath(program_folder));

  OrvexOutput result = ReadOrvexOutput(output);
  // Results are matched by position, so with a differing count a response could land on the wrong
  // moment.
  if (result.dBdt_Fwr.size() != sent.size()) {
    throw std::runtime_error("The engine result holds " + std::to_string(result.dBdt_Fwr.size()) +
                             " datasets for a job of " + std::to_string(sent.size()) + ".");
  }
  if (RunInv_TF) {
    // An inversion stores the model, misfit and DOI; the dBdt it was given stays, and the
    // predicted data are dropped.
    TEM_sys.Model.Res_inv = std::move(result.Res);
    TEM_sys.Model.Thk_inv = std::move(result.Thk);
    TEM_sys.Model.DataFit = result.DataFit;
    TEM_sys.Model.doi = result.DOI;
    return;
  }
  // The lengths of all datasets are compared before anything is stored, so a mismatch in HM cannot
  // leave LM already replaced. Comparing with center works because a forward run sends every gate.
  for (size_t i = 0; i < sent.size(); ++i) {
    if (result.dBdt_Fwr[i].size() != sent[i]->center.size()) {
      throw std::runtime_error("The engine returned " + std::to_string(result.dBdt_Fwr[i].size()) + " values for " +
                               std::to_string(sent[i]->center.size()) + " gates of the " + sent[i]->name + " moment.");
    }
  }
  TEM_sys.Model.DataFit = result.DataFit;
  TEM_sys.Model.doi = result.DOI;
  for (size_t i = 0; i < sent.size(); ++i) sent[i]->dBdt = std::move(result.dBdt_Fwr[i]);
}

}  // namespace quarvel
