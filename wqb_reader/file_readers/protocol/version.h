// Version numbers of system files.
//
// Two versions steer reading: the format version of the file text ([Meta]
// Version_Major/Version_Minor, 1.0 when absent) and the parser version that
// the caller states when it parses a text (LATEST_SUPPORTED_VERSION for a
// stand-alone system file, a data file's own version for embedded text).
#pragma once

namespace wqb::protocol {

inline constexpr double LATEST_SUPPORTED_VERSION = 4.3;
inline constexpr int PROTOCOL_MAJOR = 2;  // format version the writer declares
inline constexpr int PROTOCOL_MINOR = 0;

// An option introduced in `introduction_version` is reported missing or bad
// only when `protocol_version` is at least that (strictly greater silences it).
struct VersionCheck {
  double introduction_version = 0.0;
  double protocol_version = 1.0;
  bool silences() const { return introduction_version > protocol_version; }
};

}  // namespace wqb::protocol
