// ProtocolParser: one parsed system-file text (.wqs, or the text embedded in
// a data file) with its parser version, the designer settings of its first
// line and one lazily built record per known section.
//
// Each section record is built on first access and kept: its warnings are
// delivered once, to the sink in force at that moment, and later accesses
// return the same record (with any change a caller made). A reader that
// fails caches nothing; the next access reads the section again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wqb_reader/file_readers/protocol/ini_document.h"
#include "wqb_reader/file_readers/protocol/sections.h"
#include "wqb_reader/file_readers/protocol/values.h"

namespace wqb::protocol {

class ProtocolParser : public IniDocument {
 public:
  // An empty document read as parser version `version`.
  explicit ProtocolParser(double version);

  // Reads a file (line feed, CR LF and CR end lines). Throws
  // std::filesystem::filesystem_error when it cannot be read, the INI errors
  // for malformed text and ValueError for a malformed designer line. [Meta]
  // is read at once; its warnings reach the caller's sink now.
  static ProtocolParser from_file(const std::filesystem::path& filename, double version);
  // The same for a text in which only "\n" ends a line. A leading UTF-8 byte
  // order mark is dropped.
  static ProtocolParser from_string(std::string_view string, double version);

  // Reads DesignerSettings, Processing, RxTxSpecs, Timing, Gate, Aux and
  // Tapering, in this order; the optional sections stay unread.
  void _read_all_();

  // Replaces `filename` with the designer line and the INI content of this
  // parser (raw option texts, folded option names). The text is built first
  // and the file replaced in one step; throws std::filesystem::filesystem_error.
  void to_file(const std::filesystem::path& filename) const;

  double version() const { return version_; }

  ProtocolMeta& Meta();
  ProtocolTiming& Timing();
  ProtocolTapering& Tapering();
  ProtocolAux& Aux();
  ProtocolGate& Gate();
  ProtocolProcessing& Processing();
  ProtocolRxTxSpecs& RxTxSpecs();
  ProtocolInstrumentInfo& InstrumentInfo();
  ProtocolProcessedGateTimes& ProcessedGateTimes();
  ProtocolDesignerSettings& DesignerSettings() { return designer_settings_; }
  const ProtocolDesignerSettings& DesignerSettings() const { return designer_settings_; }

  // Typed getters: each starts with get(section, option), so NoSectionError,
  // NoOptionError and InterpolationError pass through; a text that does not
  // convert throws ValueError. List getters split at every "," (an empty
  // part is a bad value).
  Vector3 get_vector3(const std::string& section, const std::string& option) const;
  Vector2 get_vector2(const std::string& section, const std::string& option) const;
  LPFilter get_lp_filter(const std::string& section, const std::string& option) const;
  std::vector<std::int64_t> get_int_list(const std::string& section, const std::string& option) const;
  // Element type double (the default) or std::int64_t; for std::int64_t an
  // element outside the 64-bit range throws OverflowError.
  template <class T = double>
  std::vector<T> get_number_array(const std::string& section, const std::string& option) const;
  std::vector<double> get_float_list(const std::string& section, const std::string& option) const;
  // Each part read as an integer; true when not 0.
  std::vector<bool> get_bool_list(const std::string& section, const std::string& option) const;

 private:
  template <class Record>
  Record& cached(std::optional<Record>& slot);

  std::optional<ProtocolMeta> meta_;
  std::optional<ProtocolInstrumentInfo> instrument_info_;
  std::optional<ProtocolProcessedGateTimes> processed_gate_times_;
  std::optional<ProtocolRxTxSpecs> rxtx_specs_;
  std::optional<ProtocolProcessing> processing_;
  std::optional<ProtocolGate> gate_;
  std::optional<ProtocolAux> aux_;
  std::optional<ProtocolTapering> tapering_;
  std::optional<ProtocolTiming> timing_;
  ProtocolDesignerSettings designer_settings_;
  double version_;
};

template <>
std::vector<double> ProtocolParser::get_number_array<double>(const std::string& section,
                                                             const std::string& option) const;
template <>
std::vector<std::int64_t> ProtocolParser::get_number_array<std::int64_t>(const std::string& section,
                                                                         const std::string& option) const;

}  // namespace wqb::protocol
