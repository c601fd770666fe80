#pragma once

namespace inversion {

// The engine's version, shown by --version and in the batch run's log header.
inline constexpr const char* kOrvexVersion = "3.0.2";

}  // namespace inversion
