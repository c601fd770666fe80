// GPS fixes of a datastack record. Values are kept as the instrument stored
// them: no unit, scale or sign is applied (NS and EW never change the sign
// of Latitude or Longitude).
//
// One fix on disk, little-endian, no gaps (V = file version):
//   Time       8  day count (float64) below V 4, else microseconds since 1970 (uint64)
//   Speed, COG 4 + 4 float32
//   Lock, Mode 1 + 1
//   NS, EW     2 + 2 texts, below V 4 only
//   Latitude, Longitude  4 + 4 below V 4.1, else 8 + 8
//   Altitude   4 float32
//   NumSat, Quality  1 + 1: from V 4.3 in every fix, below it in a stop fix only
// A start and stop pair takes 70 bytes below 4, 62 below 4.1, 78 below 4.3, else 80.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "wqb_reader/file_readers/binary/binary_file.h"
#include "wqb_reader/file_readers/wqb_file/time.h"

namespace wqb::wqb_file {

struct GPSStruct {
  std::optional<Timestamp> Time;  // has a value after every read
  double Speed = 0.0;
  double COG = 0.0;
  bool Lock = false;
  std::int64_t Mode = 0;
  std::string NS;  // the 2 bytes as read (text or raw bytes)
  std::string EW;
  double Latitude = 0.0;
  double Longitude = 0.0;
  double Altitude = 0.0;
  std::int64_t NumSat = 0;
  std::int64_t Quality = 0;

  // Reads one fix; `isstart` matters below version 4.3 only. Throws EOFError
  // on a short file and ValueError for a time outside the years 1 to 9999.
  static GPSStruct from_file(binary::BinaryFile& file, double file_version, bool isstart = true);
  bool operator==(const GPSStruct&) const = default;
};

struct GPSData {
  GPSStruct Start;
  GPSStruct Stop;

  // The start fix, then the stop fix.
  static GPSData from_file(binary::BinaryFile& file, double file_version);

  // The flat accessors of the older layout; NumSat and Quality read the stop fix.
  const std::optional<Timestamp>& StartTime() const { return Start.Time; }
  double StartSpeed() const { return Start.Speed; }
  double StartCOG() const { return Start.COG; }
  bool StartLock() const { return Start.Lock; }
  std::int64_t StartMode() const { return Start.Mode; }
  const std::string& StartNS() const { return Start.NS; }
  const std::string& StartEW() const { return Start.EW; }
  double StartLatitude() const { return Start.Latitude; }
  double StartLongitude() const { return Start.Longitude; }
  double StartAltitude() const { return Start.Altitude; }
  const std::optional<Timestamp>& StopTime() const { return Stop.Time; }
  double StopSpeed() const { return Stop.Speed; }
  double StopCOG() const { return Stop.COG; }
  bool StopLock() const { return Stop.Lock; }
  std::int64_t StopMode() const { return Stop.Mode; }
  const std::string& StopNS() const { return Stop.NS; }
  const std::string& StopEW() const { return Stop.EW; }
  double StopLatitude() const { return Stop.Latitude; }
  double StopLongitude() const { return Stop.Longitude; }
  double StopAltitude() const { return Stop.Altitude; }
  std::int64_t NumSat() const { return Stop.NumSat; }
  std::int64_t Quality() const { return Stop.Quality; }

  bool operator==(const GPSData&) const = default;
};

}  // namespace wqb::wqb_file
