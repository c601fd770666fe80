/*
 * Turns the raw series of a forward solve into the values predicted for one dataset and, on
 * request, their Jacobian. The response type decides the first step: a sum over shifted times for
 * repetition and waveform, a differentiation, or nothing. The derivative columns are then
 * rearranged from solver order into the order of the parameter layout. With gates, the unsummed
 * series and the sum both go to the gate integrator, which treats response and derivative columns
 * alike; without gates, the series itself is the result. Missing derivatives are logged and leave
 * zero columns or no Jacobian, while a failed gate integration throws.
 */
#include "engine/forward/pass/dataset_postprocess.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>
#include <stdexcept>

#include "engine/forward/pass/gate_integration.h"
#include "engine/forward/pass/waveform.h"
#include "engine/input/parameter_types.h"

namespace inversion {

namespace {

// A call without arguments picks this overload over the template below. A null logger drops the
// message.
void Warn(SimpleLogger* logger, std::string_view text) {
  if (logger != nullptr) logger->Log(LogLevel::warn, "WARN ", text);
}

template <class... Args>
void Warn(SimpleLogger* logger, std::string_view format, const Args&... args) {
  if (logger != nullptr) logger->Log(LogLevel::warn, "WARN ", format, args...);
}

template <class... Args>
void Error(SimpleLogger* logger, std::string_view format, const Args&... args) {
  if (logger != nullptr) logger->Log(LogLevel::error, "ERROR", format, args...);
}

// Runs `step` and adds its elapsed seconds to `total` when timing is on (and, for matrix work, only when
// the elapsed time is positive).
template <class Step>
void Timed(std::atomic<double>* total, Step&& step) {
  // Without a total the clock is not read at all. With one, a step that throws leaves the total
  // unchanged.
  if (total == nullptr) {
    step();
    return;
  }
  const double start = SteadySeconds();
  step();
  const double elapsed = SteadySeconds() - start;
  if (elapsed > 0.0) AtomicAdd(*total, elapsed);
}

// Relies on the last entry reaching furthest: entries with offset 0, count 3 and offset 3, count 2
// give 3 + 2 = 5. Were the last entry not the furthest, the matrix would be too narrow and
// SelectDerivativeColumns would refuse the columns beyond it.
int ExpectedColumns(const std::vector<ParameterLayoutEntry>& layout) {
  return layout.empty() ? 0 : layout.back().offset + layout.back().count;
}

// Gate windows with the fraction of the dataset's shape; also the gate-centre times.
std::vector<GateWindow> BuildWindows(const DatasetRecord& d, SimpleLogger* logger, std::vector<double>& centres) {
  int shape = d.GateShape;
  double p = d.GateShapePar1;
  if (shape == 1) {
    // Shape 1 uses the complement of the stored parameter, so 0.2 becomes 0.8.
    p = 1.0 - d.GateShapePar1;
  } else if (shape != 0 && shape != 2) {
    Warn(logger, "Unknown gate shape {}. Falling back to square window.", shape);
    shape = 0;
  }
  // Clamping comes after the complement, so a shape 1 parameter of 1.3 gives -0.3 and ends as 0.
  p = std::clamp(p, 0.0, 1.0);
  // Gates are paired by index; surplus entries of the longer list are ignored.
  const size_t gates = std::min(d.Time_Open.size(), d.Time_Close.size());
  std::vector<GateWindow> windows(gates);
  centres.resize(gates);
  for (size_t i = 0; i < gates; ++i) {
    const double open = d.Time_Open[i];
    double close = d.Time_Close[i];
    // Taken from the stored close time, before the correction below, so a gate of zero width is
    // centred on its open time.
    centres[i] = 0.5 * (open + d.Time_Close[i]);
    // Written as a negation so that a NaN time also counts as a bad width.
    if (!(close > open)) {
      Warn(logger, "Gate {} has non-positive width (open={}, close={}). Adjusting close time.", i, open, close);
      // The added width is a millionth of the open time but at least 1e-9: opening at 0.01 gives
      // 1e-8, opening at 0 gives 1e-9.
      close = open + std::max(1e-9, 1e-6 * std::fabs(open));
    }
    windows[i] = GateWindow{open, close, shape, p};
  }
  return windows;
}

// Active derivative matrix: the series' columns placed where the layout wants them.
Eigen::MatrixXd BuildActiveMatrix(const ResponseSeries& s, const std::vector<ParameterLayoutEntry>& layout,
                                  int expected, SimpleLogger* logger) {
  const int n = s.sampleCount;
  if (layout.empty() || expected == 0) {
    Warn(logger, "Active derivative matrix is empty despite available raw derivatives (expected cols {}).", expected);
    return Eigen::MatrixXd(n, 0);
  }
  const int per_type_sum = s.resistivityColumns + s.thicknessColumns + s.txHeightColumn + s.rxTxDistColumn +
                           s.ipChargeColumns + s.ipTauColumns + s.ipPowerColumns;
  // A mismatch is only reported. The positions below come from the counts per type, not from the
  // total.
  if (s.totalColumns > 0 && s.totalColumns != per_type_sum) {
    Warn(logger, "Derivative layout mismatch: total={}, res={}, thk={}, tx={}, rx={}, ip_cha={}, ip_tau={}, ip_pow={}.",
         s.totalColumns, s.resistivityColumns, s.thicknessColumns, s.txHeightColumn, s.rxTxDistColumn,
         s.ipChargeColumns, s.ipTauColumns, s.ipPowerColumns);
  }
  // Columns that nothing fills stay zero, which means no sensitivity to that parameter.
  Eigen::MatrixXd active = Eigen::MatrixXd::Zero(n, expected);
  const int res = s.resistivityColumns;
  const int thk = s.thicknessColumns;
  const int tx = s.txHeightColumn;
  const int rx = s.rxTxDistColumn;
  // Solver columns come in the order resistivity, thickness, height, distance, then the three IP
  // groups. With 3, 2, 1 and 0 of the first four, height is column 5 and the IP groups start at
  // column 6.
  const int ip_base = res + thk + tx + rx;
  for (const ParameterLayoutEntry& e : layout) {
    switch (e.type) {
      case Res:
        SelectDerivativeColumns(logger, s, active, 0, res, e.offset, e.count, e.type);
        break;
      case Thk:
        SelectDerivativeColumns(logger, s, active, res, thk, e.offset, e.count, e.type);
        break;
      case IP_Cha:
        SelectDerivativeColumns(logger, s, active, ip_base, s.ipChargeColumns, e.offset, e.count, e.type);
        break;
      case IP_Tau:
        SelectDerivativeColumns(logger, s, active, ip_base + s.ipChargeColumns, s.ipTauColumns, e.offset, e.count,
                                e.type);
        break;
      case IP_Pow:
        SelectDerivativeColumns(logger, s, active, ip_base + s.ipChargeColumns + s.ipTauColumns, s.ipPowerColumns,
                                e.offset, e.count, e.type);
        break;
      case TxHeight:
        if (tx <= 0) {
          Warn(logger, "No TxHeight derivative column available.");
        } else {
          SelectDerivativeColumns(logger, s, active, res + thk, tx, e.offset, e.count, e.type);
        }
        break;
      case RxTxDist:
        if (rx <= 0) {
          Warn(logger, "No RxTxDist derivative column available.");
        } else {
          SelectDerivativeColumns(logger, s, active, res + thk + tx, rx, e.offset, e.count, e.type);
        }
        break;
      default:
        // The columns of an unsupported type remain in the matrix as zeros, so the offsets of the
        // other entries still hold.
        if (e.count > 0) Warn(logger, "Derivatives for parameter type {} are not currently supported.", e.type);
        break;
    }
  }
  if (active.cols() == 0) {
    Warn(logger, "Active derivative matrix is empty despite available raw derivatives (expected cols {}).", expected);
  }
  return active;
}

}  // namespace

// Copies up to `count` columns from position source_offset in the series to destination_offset in
// the active matrix, which must already have its final size. Shortages are logged, not thrown, and
// columns not copied keep their previous content.
void SelectDerivativeColumns(SimpleLogger* logger, const ResponseSeries& s, Eigen::MatrixXd& active, int source_offset,
                             int available, int destination_offset, int count, int type) {
  if (count <= 0) return;
  if (available <= 0) {
    Warn(logger, "No derivative columns available for parameter type {}.", type);
    return;
  }
  const int k = std::min(count, available);
  const int columns = SeriesColumnCount(s);
  const int n = s.sampleCount;
  for (int i = 0; i < k; ++i) {
    const int source = source_offset + i;
    // Checks the source column, the size of the flat derivative array and the place in the
    // destination before memory is read.
    const bool accessible = columns > 0 && n > 0 && source < columns &&
                            s.derivatives.size() == static_cast<size_t>(n) * static_cast<size_t>(columns) &&
                            destination_offset + i < active.cols() && active.rows() == n;
    if (!accessible) {
      Error(logger, "Failed to access derivative column {} for parameter type {}: {}", source, type,
            "Requested derivative column is unavailable in forward result.");
      // Both indices only grow, so after one failure the remaining columns would fail too.
      break;
    }
    // Derivatives are stored column after column: with n = 70, column 2 starts at element 140. The
    // assignment copies, so the matrix doesn't depend on the series afterwards.
    active.col(destination_offset + i) =
        Eigen::Map<const Eigen::VectorXd>(s.derivatives.data() + static_cast<size_t>(source) * n, n);
  }
  if (k < count) Warn(logger, "Only {} of {} derivative columns available for parameter type {}.", k, count, type);
}

// Expects x in ascending order and y at least as long. Queries outside the range get the end
// values, with no extrapolation, and an empty x gives zeros.
std::vector<double> InterpolateLinearClamped(const std::vector<double>& x, const std::vector<double>& y,
                                             const std::vector<double>& queries) {
  std::vector<double> out(queries.size(), 0.0);
  if (x.empty()) return out;
  for (size_t k = 0; k < queries.size(); ++k) {
    const double q = queries[k];
    if (q <= x.front()) {
      out[k] = y.front();
    } else if (q >= x.back()) {
      // Indexed by the length of x, since y may be longer.
      out[k] = y[x.size() - 1];
    } else {
      // Here q lies strictly inside, so i is between 1 and the last index, and x[i] > q >= x[i -
      // 1] keeps the divisor positive even with repeated x. With x = {1, 2}, y = {10, 20} and q =
      // 1.5, i is 1 and the result 15.
      const size_t i = static_cast<size_t>(std::upper_bound(x.begin(), x.end(), q) - x.begin());
      out[k] = y[i - 1] + (y[i] - y[i - 1]) * (q - x[i - 1]) / (x[i] - x[i - 1]);
    }
  }
  return out;
}

DatasetWaveformSteps WaveformStepsOf(const DatasetRecord& d, const EngineSettings& settings) {
  // For other response types both steps stay off, whatever the settings say.
  if (d.ResponseType != 2) return {};
  const double period = d.Waveform.PeriodTime;
  // The second test on the period rejects an infinite one, for which 0.5 / period is zero.
  return {settings.Waveform_Rep && period > 0.0 && 0.5 / period > 0.0,
          settings.Waveform_Convolve && !d.Waveform.Time.empty()};
}

// A rate of zero and empty lists stand for a step that is off. The steps should come from
// WaveformStepsOf, which has ruled out a zero period before the division; a period of 0.02 gives a
// rate of 25.
WaveformSum DatasetWaveformSum(const std::vector<double>& times, const DatasetRecord& d, DatasetWaveformSteps steps) {
  return MakeWaveformSum(times, steps.repeat ? 0.5 / d.Waveform.PeriodTime : 0.0,
                         steps.convolve ? d.Waveform.Time : std::vector<double>{},
                         steps.convolve ? d.Waveform.Amplitude : std::vector<double>{});
}

DatasetForwardResult PostProcessDataset(const RawForwardResult& raw, const DatasetRecord& d,
                                        const EngineSettings& settings, const std::vector<ParameterLayoutEntry>& layout,
                                        bool with_derivatives, SimpleLogger* logger, ForwardTiming* timing) {
  // A working copy, since the steps below may replace the series while `raw` stays as it was.
  ResponseSeries s = raw;
  const bool timed = settings.Use_Laplace_Forward && timing != nullptr;
  const double period = d.Waveform.PeriodTime;
  // One complete pair of open and close times is enough to make the dataset gated.
  const bool gated = std::min(d.Time_Open.size(), d.Time_Close.size()) > 0;
  // The repetition and the convolution form one sum of the step response at shifted times, evaluated where
  // values are needed: at the gates' integration points, or at the series times without gates.
  WaveformSum sum = MakeWaveformSum(s.times, 0.0, {}, {});
  std::atomic<double>* sum_total = nullptr;
  if (d.ResponseType == 2) {
    const DatasetWaveformSteps steps = WaveformStepsOf(d, settings);
    if (steps.repeat || steps.convolve) {
      sum = DatasetWaveformSum(s.times, d, steps);
      // When both steps are on, the whole time is booked as convolution.
      if (timed) sum_total = steps.convolve ? &timing->convolution : &timing->repetition;
      // With gates the series must stay a plain step response: the integrator applies the sum
      // itself, and doing it here as well would apply it twice.
      if (!gated && s.sampleCount > 0) Timed(sum_total, [&] { s = EvaluateWaveformSum(s, sum); });
    }
  } else if (d.ResponseType == 1) {
    s = DifferentiateResponse(s);
    // Rebuilt because the first sum was made for the times before differentiation.
    sum = MakeWaveformSum(s.times, 0.0, {}, {});
  }

  const int expected = ExpectedColumns(layout);
  // Counts are read only now, as the steps above may have changed the series.
  const int n = s.sampleCount;
  const int columns = SeriesColumnCount(s);
  const bool consistent = HasConsistentDerivatives(s);
  if (with_derivatives) {
    if (!consistent) {
      Warn(logger,
           "Dataset missing derivatives after post-processing (expected cols {}, raw cols {}, ntout {}, deriv size "
           "{}, response type {}, waveform samples {}, rep period {}).",
           expected, columns, n, s.derivatives.size(), d.ResponseType, d.Waveform.Time.size(), period);
    } else if (columns < expected) {
      Warn(logger, "Dataset derivative column count ({}) smaller than expected parameter columns ({}).", columns,
           expected);
    }
  }

  std::vector<double> centres;
  const std::vector<GateWindow> windows = BuildWindows(d, logger, centres);

  Eigen::MatrixXd active(0, 0);
  // Otherwise the matrix keeps zero columns, and that is what makes the Jacobian steps below skip.
  if (with_derivatives && consistent) {
    Timed(timed ? &timing->matrix_ops : nullptr, [&] { active = BuildActiveMatrix(s, layout, expected, logger); });
  }

  DatasetForwardResult result;
  const bool has_active = active.cols() > 0;
  if (gated) {
    // Held outside the try block because the Jacobian reuses both. The decay is declared first, so
    // it outlives the integrator built from it.
    std::optional<LogLogDecay> decay;
    std::optional<GateIntegrator> gates;
    if (s.times.empty() || s.response.empty()) {
      // An empty series predicts zero for each gate and leaves the integrator unset.
      result.predicted.assign(windows.size(), 0.0);
    } else {
      try {
        decay.emplace(GateDecay(s.times, s.response));
        gates.emplace(*decay, sum, windows, with_derivatives && has_active);
        // Building the decay and the integrator is not timed. Without a waveform step the total is
        // null and the integration isn't timed either.
        Timed(sum_total, [&] { result.predicted = IntegrateGates(*gates); });
      } catch (const std::exception& e) {
        Error(logger, "Gate integration failed: {}", e.what());
        // Callers see one exception type with a common prefix, whatever was thrown inside.
        throw std::runtime_error(std::string("Gate integration failed: ") + e.what());
      }
    }
    if (with_derivatives && has_active) {
      Timed(timed ? &timing->matrix_ops : nullptr, [&] {
        result.jacobian = Eigen::MatrixXd::Zero(static_cast<Eigen::Index>(windows.size()), active.cols());
        // Without an integrator the predictions are all zero, and the Jacobian stays zero to
        // match.
        if (!gates) return;
        // The active matrix is built from the series itself, one row per time sample.
        if (active.rows() != static_cast<Eigen::Index>(s.times.size())) {
          throw std::logic_error(
              string_format("The derivative columns have {} rows for {} time samples.", active.rows(), s.times.size()));
        }
        // Each column is the linearisation of the response's gate values: the same sum at the same points.
        for (Eigen::Index c = 0; c < active.cols(); ++c) {
          // An Eigen matrix stores each column contiguously by default, so its data pointer spans
          // the whole column.
          const std::vector<double> column(active.col(c).data(), active.col(c).data() + active.rows());
          const std::vector<double> gate_values = IntegrateGates(*gates, decay->Column(column));
          result.jacobian.col(c) = Eigen::Map<const Eigen::VectorXd>(gate_values.data(), result.jacobian.rows());
        }
      });
    } else if (with_derivatives && expected > 0) {
      Warn(logger, "Jacobian skipped for gated dataset (expected cols {}, active cols {}).", expected, active.cols());
    }
    result.times = std::move(centres);
  } else {
    result.predicted = s.response;
    result.times = s.times;
    if (with_derivatives && has_active) {
      // With one row per time the columns already fit the output and are taken as they are.
      if (result.times.size() == static_cast<size_t>(n)) {
        result.jacobian = active;
      } else {
        // Resample over the samples the columns actually have.
        Timed(timed ? &timing->matrix_ops : nullptr, [&] {
          // Cutting both to the shorter length gives each x a matching y and keeps the column copy
          // below within its rows.
          const size_t common = std::min(s.times.size(), static_cast<size_t>(active.rows()));
          const std::vector<double> x(s.times.begin(), s.times.begin() + static_cast<std::ptrdiff_t>(common));
          result.jacobian.resize(static_cast<Eigen::Index>(result.times.size()), active.cols());
          for (Eigen::Index c = 0; c < active.cols(); ++c) {
            const std::vector<double> y(active.col(c).data(), active.col(c).data() + common);
            const std::vector<double> v = InterpolateLinearClamped(x, y, result.times);
            result.jacobian.col(c) = Eigen::Map<const Eigen::VectorXd>(v.data(), result.jacobian.rows());
          }
        });
      }
    } else if (with_derivatives && expected > 0) {
      Warn(logger, "Jacobian skipped for interpolated dataset (expected cols {}, active cols {}).", expected,
           active.cols());
    }
  }
  // Only the size counts: a Jacobian whose columns were left at zero is still reported as present.
  result.has_jacobian = with_derivatives && result.jacobian.rows() > 0 && result.jacobian.cols() > 0;
  return result;
}

}  // namespace inversion
