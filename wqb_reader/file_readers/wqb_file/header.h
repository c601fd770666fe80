// The header of a data file (.wqb): the file version, the embedded system
// file text with its sections, the stack type of every datastack record and
// the instrument's identity.
//
// On disk, little-endian: major (u8), minor (u8), a prefixed text that is
// skipped, the prefixed system text, stack_type (u32), box_id (u8), tx_rx
// (2 bytes below version 4, else 1), serial_number (8 bytes),
// firmware_version (f32), pickup_amp_sn (4 bytes): 33 + n + m bytes below
// version 4, else 32 + n + m, for texts of n and m bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "wqb_reader/file_readers/binary/binary_file.h"
#include "wqb_reader/file_readers/protocol/sections.h"

namespace wqb::wqb_file {

// The number denoted by the text "major.minor" (4 and 10 give 4.1, 4 and 3 give 4.3).
double file_version_number(std::uint64_t major, std::uint64_t minor);

struct Header {
  std::string protocol_string;
  std::int64_t file_version_major = 0;
  std::int64_t file_version_minor = 0;
  double file_version = 0.0;
  std::uint64_t stack_type = 0;
  std::int64_t box_id = 0;
  std::string tx_rx = "B";
  std::vector<std::uint8_t> serial_number;
  double firmware_version = 0.0;
  std::vector<std::uint8_t> pickup_amp_sn;
  protocol::ProtocolMeta Meta;
  protocol::ProtocolTiming Timing;
  protocol::ProtocolAux Aux;
  protocol::ProtocolGate Gate;
  protocol::ProtocolProcessing Processing;
  protocol::ProtocolTapering Tapering;
  protocol::ProtocolRxTxSpecs RxTxSpecs;
  protocol::ProtocolProcessedGateTimes ProcessedGateTimes;
  protocol::ProtocolInstrumentInfo InstrumentInfo;

  // Reads a Header from binary file standing at its first byte; leaves it at
  // the first datastack record. The system text is parsed under the file
  // version; its section warnings go to the warning sink in force. Throws
  // EOFError on a short file, ValueError for a system text that is not
  // UTF-8, and the system-file reader's errors for text it cannot parse.
  static Header from_file(binary::BinaryFile& file);

  // One line of JSON: the fields in declaration order, sections as objects
  // of their fields, ", " and ": " between items, non-ASCII escaped, NaN and
  // Infinity as bare words. Used by tests.
  std::string to_json() const;
};

}  // namespace wqb::wqb_file
