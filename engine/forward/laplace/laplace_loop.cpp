/*
 * Computes the loop response time by time: the workspace's time is set, the kernel is tabulated
 * against distance, and the segments are integrated over that table and summed. The kernel depends
 * on horizontal distance, so one table made with the first usable segment serves the rest at that
 * time. The context carries the receiver in the frame of the segment being handled and is put back
 * after it. The distance range must be known before the transform runs, and the transform must
 * have filled the workspace before a segment is integrated. Value and derivative runs share the
 * same code, a null pointer switching the derivatives off.
 */
#include "engine/forward/laplace/laplace_loop.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>

namespace inversion {
namespace {

constexpr double kMu0 = 1.2566370614359173e-6;
constexpr double kInvFourPi = 0.07957747154594767;
constexpr double kTwoPi = 6.283185307179586;

// The integration of one segment over the workspace's radius table.
class SegmentIntegral {
 public:
  // Holds references to the context and its workspace, so both must outlive the object. The
  // workspace stays writable through a const context because Integrate converts its radii in
  // place.
  SegmentIntegral(const LaplaceFieldContext& c, double rMin, bool derivatives)
      : c_(c),
        ws_(*c.workspace),
        rMin_(rMin),
        derivatives_(derivatives),
        prefix_(derivatives ? "IntHED_Laplace_Conductivity: " : "IntHED_Laplace: ") {}

  // Checks the table before it is indexed: four points are the least a cubic needs, and the
  // derivative block must hold one full run of values per layer. The callers turn a false into a
  // zero integral, not an error.
  bool Usable() const {
    const LaplaceWorkspace& ws = ws_;
    if (ws.filter == nullptr || ws.filter->nDec <= 0) return false;
    if (ws.radii.size() < 4 || ws.values.size() < 4) return false;
    const int span = ws.lastGrid - ws.firstGrid;
    if (span < 0 || span >= static_cast<int>(ws.radii.size())) return false;
    if (derivatives_) {
      if (ws.derivativeLayers <= 0 ||
          ws.derivatives.size() != static_cast<std::size_t>(ws.derivativeLayers) * ws.values.size()) {
        return false;
      }
    }
    return true;
  }

  // Trapezoid sum of G K along [0, length]; out holds the derivative sums when derivatives are on.
  double Integrate(double length, std::vector<double>* out) {
    LaplaceWorkspace& ws = ws_;
    if (!(rMin_ > 0.0)) {
      std::ostringstream text;
      text << prefix_ << "non-positive rMin=" << rMin_;
      throw std::runtime_error(text.str());
    }
    EnsureLogRadii();
    nDec_ = ws.filter->nDec;
    // Grid index of rMin, subtracted in Point to turn a radius into a table index. With nDec = 10
    // and rMin = 31.5 it is trunc(14.99) = 14, so r = 50 (trunc(16.99) = 16) falls at index 2.
    offset_ = static_cast<int>(std::trunc(nDec_ * std::log10(rMin_)));
    const int layers = derivatives_ ? ws.derivativeLayers : 0;
    if (out != nullptr) out->assign(layers, 0.0);
    pointPrev_.assign(layers, 0.0);
    pointNext_.assign(layers, 0.0);

    const double xS = 0.5 * length, yS = 0.0;
    const double end = xS + 0.5 * length;
    // The segment frame puts the wire on the x axis, so w runs from 0 to length.
    double w = xS - 0.5 * length;
    dy_ = yS - c_.receiverY;
    // A receiver on the start point would give a zero step and a zero divisor in Point; the
    // derivative sums are already zero here.
    if (Distance(w) == 0.0) return 0.0;
    double h = Point(w, pointPrev_);
    double value = 0.0;
    for (;;) {
      // Steps grow with distance, so sampling is dense near the receiver where the integrand
      // changes fastest: a distance of 15 m gives a 1 m step, 150 m gives 10 m.
      const double step = Distance(w) / 15.0;
      const double next = std::min(end, w + step);
      const double x = Point(next, pointNext_);
      // The last step is cut to end on the wire's end. If a step lands exactly on it, one more
      // pass of zero width follows, adds nothing and leaves the loop.
      const double width = w + step <= end ? step : end - w;
      value += 0.5 * width * (h + x);
      for (int j = 0; j < layers; ++j) (*out)[j] += 0.5 * width * (pointPrev_[j] + pointNext_[j]);
      if (w + step > end) break;
      w = next;
      h = x;
      // Swapping keeps the derivatives at the new w as the left side of the next trapezoid without
      // copying; the old buffer is overwritten by the next Point.
      pointPrev_.swap(pointNext_);
    }
    return value;
  }

 private:
  double Distance(double w) const {
    const double dx = w - c_.receiverX;
    return std::sqrt(dx * dx + dy_ * dy_);
  }

  // Replaces the radii by their log10 once per table. The flag stops a second segment from taking
  // the logarithm again, which would turn 100 into 2 and then 0.301. Whoever stores plain radii
  // must leave the flag false.
  void EnsureLogRadii() {
    LaplaceWorkspace& ws = ws_;
    if (ws.radiiLogarithmic) return;
    for (double& r : ws.radii) r = std::log10(std::max(r, 1e-30));
    ws.radiiLogarithmic = true;
  }

  // G(r) K(r) at position w, and G(r) dK/dsigma_j into derivatives.
  double Point(double w, std::vector<double>& derivatives) const {
    const LaplaceWorkspace& ws = ws_;
    const double r = Distance(w);
    const double v = std::log10(std::max(r, 1e-30));
    const int i = static_cast<int>(std::trunc(nDec_ * v)) - offset_;
    const int size = static_cast<int>(ws.radii.size());
    // The cubic reads entries i - 1 to i + 2, so a four-point table accepts i = 1 alone. NR in the
    // message is the index counted from 1.
    if (i < 1 || i + 2 >= size) {
      std::ostringstream text;
      text << prefix_ << "radius index outside interpolation window (NR=" << i + 1 << ", nOut=" << size
           << ", logR=" << v << ", rDist=" << r << ", xPos=" << w << ", offset=" << offset_ << ", rMin=" << rMin_
           << ")";
      throw std::runtime_error(text.str());
    }
    const double step = 1.0 / nDec_;
    double weights[4];
    // Interpolation is done in log10 r, where the table is evenly spaced by 1 / nDec.
    CubicInterpolationWeights(v - ws.radii[i], step, step, step, weights);
    const double g = -dy_ / r;  // (y_R - y_S) / r
    const double* k = &ws.values[i - 1];
    const double value = weights[0] * k[0] + weights[1] * k[1] + weights[2] * k[2] + weights[3] * k[3];
    for (std::size_t j = 0; j < derivatives.size(); ++j) {
      // Layer j starts at j * values.size(). Using the value's own weights makes this the exact
      // derivative of the interpolated value, since the weights do not depend on conductivity.
      const double* dk = &ws.derivatives[j * ws.values.size() + i - 1];
      derivatives[j] = g * (weights[0] * dk[0] + weights[1] * dk[1] + weights[2] * dk[2] + weights[3] * dk[3]);
    }
    return g * value;
  }

  const LaplaceFieldContext& c_;
  LaplaceWorkspace& ws_;
  double rMin_;
  bool derivatives_;
  const char* prefix_;
  int nDec_ = 0;
  int offset_ = 0;
  // Source y minus receiver y, constant along a segment and set by Integrate before Distance or
  // Point is called.
  double dy_ = 0.0;
  std::vector<double> pointPrev_, pointNext_;
};

// Sum over the segments at the workspace's current time; the first segment of the time tabulates
// the kernel. Returns the error code.
int ComputeSegmentedLoopHzSum(LaplaceFieldContext& c, const std::vector<WireSegment>& segments, double& rMin,
                              double& rMax, bool& rangeKnown, double& value, std::vector<double>* derivatives) {
  LaplaceWorkspace& ws = *c.workspace;
  value = 0.0;
  const int layers = c.model->layerCount;
  if (derivatives != nullptr) derivatives->assign(layers, 0.0);
  // rangeKnown is set after the support check passes, so the widening below is applied once to a
  // range; after a failure the range is measured afresh.
  if (!rangeKnown) {
    SegmentDistanceRange(c.receiverX, c.receiverY, segments, rMin, rMax);
    const LaplaceHankelFilter& f = *ws.filter;
    // Widens the range by two grid steps at both ends, a factor of 1.585 for nDec = 10. The
    // four-point stencil needs this room around the nearest and farthest radius.
    const double q = std::pow(10.0, 2.0 / f.nDec);
    rMin /= q;
    rMax *= q;
    // The range must lie within the powers of ten spanned by the taps: indices -200 to 130 at 10
    // per decade reach from 1e-20 to 1e13.
    if (std::pow(10.0, static_cast<double>(f.firstIndex) / f.nDec) > rMin ||
        rMax > std::pow(10.0, static_cast<double>(f.lastIndex) / f.nDec)) {
      WriteLaplaceError("Error: Tx/Rx distances fall outside Hankel filter support\n");
      return kOutsideFilterSupport;
    }
    rangeKnown = true;
  }
  const double rxX = c.receiverX, rxY = c.receiverY, srcX = c.sourceX, srcY = c.sourceY;
  bool first = true;
  std::vector<double> segmentDerivatives;
  for (const WireSegment& segment : segments) {
    const double dx = segment.endX - segment.startX, dy = segment.endY - segment.startY,
                 dz = segment.endZ - segment.startZ;
    const double length = std::sqrt(dx * dx + dy * dy + dz * dz);
    // A segment shorter than this adds nothing and leaves first set, so the next usable one
    // tabulates the kernel. With no usable segment the result is zero and no transform is run.
    if (length < 1e-10) continue;
    double x = rxX, y = rxY;
    SegmentLocalGeometry(segment, x, y);
    c.receiverX = x;
    c.receiverY = y;
    c.sourceX = 0.5 * length;
    c.sourceY = 0.0;
    int code = 0;
    if (first) {
      code =
          derivatives != nullptr ? J1InvLapTrans_ConductivityDerivatives(c, rMin, rMax) : J1InvLapTrans(c, rMin, rMax);
    }
    double contribution = 0.0;
    if (code == 0) {
      contribution = derivatives != nullptr ? IntHED_Laplace_Conductivity(c, rMin, length, segmentDerivatives)
                                            : IntHED_Laplace(c, rMin, length);
    }
    // Restored before the error return as well, because the next segment's geometry starts from
    // the loop-frame receiver.
    c.receiverX = rxX;
    c.receiverY = rxY;
    c.sourceX = srcX;
    c.sourceY = srcY;
    if (code != 0) return code;
    first = false;
    // The factor 1/(4 pi) goes in per segment and mu0 once after the loop, together 1e-7: a
    // contribution of 2 ends as 2e-7.
    value += contribution * kInvFourPi;
    if (derivatives != nullptr) {
      for (int j = 0; j < layers && j < static_cast<int>(segmentDerivatives.size()); ++j) {
        (*derivatives)[j] += segmentDerivatives[j] * kInvFourPi;
      }
    }
  }
  value *= kMu0;
  if (derivatives != nullptr) {
    for (double& d : *derivatives) d *= kMu0;
  }
  return 0;
}

// Common body of both public solves; a null jacobian selects the value-only transform. An error
// stops at the failing time, leaving sampleCount at 0, so the entries of response already filled
// must not be taken as a result.
void ResponseAtTimes(const LaplaceEarthModel& model, const LaplaceForwardConfig& config, LaplaceWorkspace& ws,
                     const std::vector<double>& times, std::vector<double>& response, std::vector<double>* jacobian,
                     int& sampleCount, int& errorCode) {
  errorCode = 0;
  sampleCount = 0;
  LaplaceFieldContext c;
  c.model = &model;
  c.workspace = &ws;
  c.sourceX = config.source.x;
  c.sourceY = config.source.y;
  c.sourceZ = config.source.z;
  c.receiverX = config.rxX;
  c.receiverY = config.rxY;
  c.receiverZ = config.rxZ;
  c.fieldComponent = config.fieldComponent;
  c.responseKind = kStepResponse;
  ws.cutoffs = config.cutoffs;
  const std::size_t count = times.size();
  const int n = model.layerCount;
  response.assign(count, 0.0);
  if (jacobian != nullptr) jacobian->assign(static_cast<std::size_t>(n) * count, 0.0);
  // Local to one call: the geometry is fixed over its times, so the range found at the first time
  // is reused for the later ones.
  double rMin = 0.0, rMax = 0.0;
  bool rangeKnown = false;
  std::vector<double> derivatives;
  for (std::size_t i = 0; i < count; ++i) {
    ws.time = times[i];
    double value = 0.0;
    const int code = ComputeSegmentedLoopHzSum(c, config.source.segments, rMin, rMax, rangeKnown, value,
                                               jacobian ? &derivatives : nullptr);
    if (code != 0) {
      std::ostringstream text;
      text << "Error at time " << times[i] << "s: error code " << code << "\n";
      WriteLaplaceError(text.str());
      errorCode = code;
      return;
    }
    response[i] = value;
    if (jacobian != nullptr) {
      // Times run fastest within a layer: with 70 times, layer 2 at time 5 goes to entry 2 * 70 +
      // 5 = 145.
      for (int j = 0; j < n && j < static_cast<int>(derivatives.size()); ++j)
        (*jacobian)[j * count + i] = derivatives[j];
    }
  }
  sampleCount = static_cast<int>(count);
}

}  // namespace

int ComputeSegmentedLoopHz(LaplaceFieldContext& context, const std::vector<WireSegment>& segments, double& rMin,
                           double& rMax, bool& rangeKnown, double& value) {
  return ComputeSegmentedLoopHzSum(context, segments, rMin, rMax, rangeKnown, value, nullptr);
}

int ComputeSegmentedLoopHzDerivatives(LaplaceFieldContext& context, const std::vector<WireSegment>& segments,
                                      double& rMin, double& rMax, bool& rangeKnown, double& value,
                                      std::vector<double>& derivatives) {
  return ComputeSegmentedLoopHzSum(context, segments, rMin, rMax, rangeKnown, value, &derivatives);
}

void ComputeTEMResponse_Laplace(const LaplaceEarthModel& model, const LaplaceForwardConfig& config,
                                LaplaceWorkspace& workspace, const std::vector<double>& times,
                                std::vector<double>& response, int& sampleCount, int& errorCode) {
  ResponseAtTimes(model, config, workspace, times, response, nullptr, sampleCount, errorCode);
}

void ComputeTEMResponse_Laplace_ConductivityDerivatives(const LaplaceEarthModel& model,
                                                        const LaplaceForwardConfig& config, LaplaceWorkspace& workspace,
                                                        const std::vector<double>& times, std::vector<double>& response,
                                                        std::vector<double>& jacobian, int& sampleCount,
                                                        int& errorCode) {
  ResponseAtTimes(model, config, workspace, times, response, &jacobian, sampleCount, errorCode);
}

// The nearest point may lie inside a segment, but the farthest is at one of its ends, so rMax
// needs the end distances alone. With no segments rMin stays at the largest double and rMax at 0.
void SegmentDistanceRange(double x, double y, const std::vector<WireSegment>& segments, double& rMin, double& rMax) {
  rMin = std::numeric_limits<double>::max();
  rMax = 0.0;
  for (const WireSegment& s : segments) {
    const double ax = x - s.startX, ay = y - s.startY;
    const double bx = x - s.endX, by = y - s.endY;
    const double dA = std::sqrt(ax * ax + ay * ay), dB = std::sqrt(bx * bx + by * by);
    const double ex = s.endX - s.startX, ey = s.endY - s.startY;
    const double len2 = ex * ex + ey * ey;
    double dS = dA;
    if (len2 >= 1e-20) {
      // Projects the point on the segment and clamps to its ends. For (0,0) to (10,0), the point
      // (3,4) gives u = 0.3 and distance 4; (12,5) gives 1.2, clamped to 1, and 5.39.
      const double u = std::clamp((ax * ex + ay * ey) / len2, 0.0, 1.0);
      const double px = x - (s.startX + u * ex), py = y - (s.startY + u * ey);
      dS = std::sqrt(px * px + py * py);
    }
    rMin = std::min({rMin, dS, dB, dA});
    rMax = std::max({rMax, dA, dB});
  }
  rMin = std::max(rMin, 1e-10);
}

double SegmentLocalGeometry(const WireSegment& s, double& x, double& y) {
  const double ex = s.endX - s.startX, ey = s.endY - s.startY;
  const double length = std::sqrt(ex * ex + ey * ey);
  const double dx = x - s.startX, dy = y - s.startY;
  // Without a direction there is no rotation to apply, so the point is moved to the segment's
  // start and nothing more.
  if (!(length > 0.0)) {
    x = dx;
    y = dy;
    return length;
  }
  // Rotates through polar angles. For (0,0) to (0,10) and the point (-3,5), theta is 1.571 and phi
  // 2.111, giving x = 5 and y = 3. The clamp keeps rounding from pushing acos outside its domain.
  double theta = std::acos(std::clamp(ex / length, -1.0, 1.0));
  // acos covers 0 to pi, so directions pointing below the x axis are reflected to pi to 2 pi.
  if (ey < 0.0) theta = kTwoPi - theta;
  const double f = std::sqrt(dx * dx + dy * dy);
  if (f == 0.0) {
    x = y = 0.0;
    return length;
  }
  double phi = std::acos(std::clamp(dx / f, -1.0, 1.0));
  if (dy < 0.0) phi = kTwoPi - phi;
  x = f * std::cos(phi - theta);
  y = f * std::sin(phi - theta);
  return length;
}

// The weights sum to 1 and reduce to 0, 1, 0, 0 at x = 0, so table values are reproduced. Halfway
// through an even grid they are -0.0625, 0.5625, 0.5625, -0.0625. h and its sums with hPrev and
// hNext must be non-zero.
void CubicInterpolationWeights(double x, double hPrev, double h, double hNext, double weights[4]) {
  const double e = x / h;
  const double b = 1.0 / (hPrev + h);
  const double d = 1.0 / (hNext + h);
  const double f = x * (1.0 - e) * (1.0 - e);
  const double g = e * e * (3.0 - 2.0 * e);
  const double c = x * e * (e - 1.0);
  weights[0] = -b * f;
  weights[1] = 1.0 - g - c * d;
  weights[2] = g + b * f;
  weights[3] = c * d;
}

double IntHED_Laplace(const LaplaceFieldContext& context, double rMin, double length) {
  SegmentIntegral integral(context, rMin, false);
  if (!integral.Usable()) return 0.0;
  return integral.Integrate(length, nullptr);
}

double IntHED_Laplace_Conductivity(const LaplaceFieldContext& context, double rMin, double length,
                                   std::vector<double>& derivatives) {
  SegmentIntegral integral(context, rMin, true);
  if (!integral.Usable()) {
    // Gives the caller one zero per layer, so its summing loop needs no special case.
    derivatives.assign(context.workspace->derivativeLayers > 0 ? context.workspace->derivativeLayers : 0, 0.0);
    return 0.0;
  }
  return integral.Integrate(length, &derivatives);
}

}  // namespace inversion
