// Datastack records of a data file, and their transmitter part.
//
// A record has no length field: its layout follows the header's stack type S
// (decimal digits: "1" raw data, "2" stacked, "3" tapered, wherever they
// stand) and file version V. In file order:
//   HIMO (1), Channel (1), NGates (u32, S has 1 or 2), NTaperedGates (u32,
//   S has 3), NTransients (u32), a discarded u32 (V < 4 and S exactly 12 or
//   13), TxOn (1), RxBatteryVolt (f32), PickupAmpSN (4 bytes, V < 4), GPS
//   pair, from V 4.3 two device fixes and the auxiliary values (four f64
//   below 4.5; from 4.5 per device a u64 count N, a discarded u64 and N
//   prefixed-name/f64 pairs), SampleConuter (u32), TxTemp (4 bytes),
//   TxRegOutVolt, TxHPInVolt, TxLPInVolt, TxCurrent (f32 each),
//   TransientCount (u32), RawData (TransientCount x NGates f32, S has 1),
//   RawStackData and RawStackSTD (NGates f32 each, S has 2), TaperedData and
//   TaperedSTD (NTaperedGates f32 each, S has 3), the end tag "$$$$$$$$".
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "wqb_reader/file_readers/binary/binary_file.h"
#include "wqb_reader/file_readers/wqb_file/gate_times.h"
#include "wqb_reader/file_readers/wqb_file/gps.h"

namespace wqb::wqb_file {

struct Header;
struct TxDatastack;

using binary::FloatArray;

// True when the decimal text of `stack_type` holds `digit`.
bool stack_type_has(std::uint64_t stack_type, char digit);

struct Datastack {
  bool HIMO = false;  // high-moment data
  std::string Channel = "A";
  std::uint64_t NGates = 0;
  std::uint64_t NTaperedGates = 0;
  std::uint64_t NTransients = 0;
  bool TxOn = false;
  double RxBatteryVolt = 0.0;
  std::vector<std::uint8_t> PickupAmpSN;
  GPSData GPS;
  GPSStruct GPSDevice1;
  GPSStruct GPSDevice2;
  std::map<std::string, double> AuxDevice1_Values;
  std::map<std::string, double> AuxDevice2_Values;
  std::uint64_t SampleConuter = 0;
  std::vector<std::uint8_t> TxTemp;
  double TxRegOutVolt = 0.0;
  double TxHPInVolt = 0.0;
  double TxLPInVolt = 0.0;
  double TxCurrent = 0.0;
  std::uint64_t TransientCount = 0;  // rows of RawData
  // TransientCount x NGates ({TransientCount} when NGates is 1, {TransientCount, 0} when 0).
  FloatArray RawData;
  FloatArray RawStackData;
  FloatArray RawStackSTD;
  FloatArray TaperedData;
  FloatArray TaperedSTD;
  // Tapered gate times in microseconds that a caller may set; never read from a file.
  std::optional<std::vector<double>> tapered_gate_times;

  // Reads one record. EOFError when the file ends before the record does:
  // before its first byte (the clean end of the records) or inside it (a cut
  // last record; the file is then at its end). DatastackReadError when the
  // end tag is wrong. A count is never trusted beyond the bytes left: a block
  // longer than the rest of the file ends the file.
  static Datastack from_file(binary::BinaryFile& file, std::uint64_t stack_type, double file_version);

  // Takes over the transmitter values of `Tx` (TxTemp, TxRegOutVolt,
  // TxHPInVolt, TxLPInVolt, TxCurrent); GPS and all else stay.
  void merge(const TxDatastack& Tx);

  // Auxiliary values by their fixed names; -1.0 when absent.
  double AuxDevice1_value1() const;
  double AuxDevice1_value2() const;
  double AuxDevice2_value1() const;
  double AuxDevice2_value2() const;

  // The time of every gate from the header's gate layout for this record's
  // moment and channel. Throws ValueError with the texts of gate_times.cpp.
  GateTimes get_gate_times(const Header& header, GateData stack_type = GateData::stacked,
                           TimeReference time_reference = TimeReference::absolute,
                           TimeUnit unit = TimeUnit::datetime) const;

  bool operator==(const Datastack&) const = default;
};

struct TxDatastack {
  GPSData GPS;
  std::vector<std::uint8_t> TxTemp;
  double TxRegOutVolt = 0.0;
  double TxHPInVolt = 0.0;
  double TxLPInVolt = 0.0;
  double TxCurrent = 0.0;

  static TxDatastack from_datastack(const Datastack& datastack);
  bool operator==(const TxDatastack&) const = default;
};

}  // namespace wqb::wqb_file
