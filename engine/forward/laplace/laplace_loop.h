// The vertical magnetic response of a wire-segment transmitter loop at the sample times: for each
// time the dipole kernel is tabulated once over the range of receiver distances, and each straight
// segment integrates it as a line of horizontal electric dipoles.
#pragma once

#include <vector>

#include "engine/forward/laplace/laplace_records.h"
#include "engine/forward/laplace/laplace_transform.h"
#include "engine/forward/laplace/laplace_workspace.h"

namespace inversion {

inline constexpr int kOutsideFilterSupport = 1;

// Response at every time (sampleCount = times.size() on success); on a non-zero error code an
// "Error at time" line is written and sampleCount stays 0. The segment integration may throw
// std::runtime_error (a point outside the radius table).
void ComputeTEMResponse_Laplace(const LaplaceEarthModel& model, const LaplaceForwardConfig& config,
                                LaplaceWorkspace& workspace, const std::vector<double>& times,
                                std::vector<double>& response, int& sampleCount, int& errorCode);

// The same with the layer-major conductivity Jacobian (entry j * times + i).
void ComputeTEMResponse_Laplace_ConductivityDerivatives(const LaplaceEarthModel& model,
                                                        const LaplaceForwardConfig& config, LaplaceWorkspace& workspace,
                                                        const std::vector<double>& times, std::vector<double>& response,
                                                        std::vector<double>& jacobian, int& sampleCount,
                                                        int& errorCode);

// The field at the workspace's current time: the sum over the segments (each integrated by
// IntHED_Laplace, the first one also tabulating the kernel) times mu0. The distance range is
// computed on the first call of a response computation (rangeKnown false) and kept. Returns the
// error code: 1 for distances outside the filter's support, else the transform's status.
int ComputeSegmentedLoopHz(LaplaceFieldContext& context, const std::vector<WireSegment>& segments, double& rMin,
                           double& rMax, bool& rangeKnown, double& value);
// The same with one conductivity derivative per layer.
int ComputeSegmentedLoopHzDerivatives(LaplaceFieldContext& context, const std::vector<WireSegment>& segments,
                                      double& rMin, double& rMax, bool& rangeKnown, double& value,
                                      std::vector<double>& derivatives);

// The range of horizontal distances from (x, y) to the segments: nearest point and farthest corner;
// rMin is at least 1e-10.
void SegmentDistanceRange(double x, double y, const std::vector<WireSegment>& segments, double& rMin, double& rMax);

// Receiver (x, y) in the frame of the segment (start at the origin, along +x): its distance along
// the segment and to the left of its line. Returns the segment length.
double SegmentLocalGeometry(const WireSegment& segment, double& x, double& y);

// Cubic Hermite weights for the interval [x_i, x_i + h] with centred-difference slopes.
void CubicInterpolationWeights(double x, double hPrev, double h, double hNext, double weights[4]);

// Integral along a segment of length L (segment frame in the context: source at (L/2, 0)) of
// (y_R - y_S)/r times the tabulated kernel, by trapezoids of one fifteenth of the current distance.
// Throws std::runtime_error for rMin <= 0 or a point outside the table.
double IntHED_Laplace(const LaplaceFieldContext& context, double rMin, double length);
// The same for the value and every layer's conductivity derivative.
double IntHED_Laplace_Conductivity(const LaplaceFieldContext& context, double rMin, double length,
                                   std::vector<double>& derivatives);

}  // namespace inversion
