/*
 * Reads a GPS fix, or a start and stop pair, field by field from the current file position. The
 * version decides which fields are present and how wide they are, so a wrong version shifts what
 * follows.
 */
#include "wqb_reader/file_readers/wqb_file/gps.h"

namespace wqb::wqb_file {

GPSStruct GPSStruct::from_file(binary::BinaryFile& file, double file_version, bool isstart) {
  GPSStruct fix;
  fix.Time =
      file_version < 4 ? DelphiDateTimeToDateTime(file.read_float(8)) : time_from_unix_microseconds(file.read_uint(8));
  fix.Speed = file.read_float();
  fix.COG = file.read_float();
  fix.Lock = file.read_bool();
  fix.Mode = static_cast<std::int64_t>(file.read_uint(1));
  if (file_version < 4) {
    fix.NS = file.read_string(2).bytes;
    fix.EW = file.read_string(2).bytes;
  }
  const int coordinate_width = file_version < 4.1 ? 4 : 8;
  fix.Latitude = file.read_float(coordinate_width);
  fix.Longitude = file.read_float(coordinate_width);
  fix.Altitude = file.read_float();
  // At version 4.2 a start fix ends with Altitude and both fields stay 0; reading them would eat
  // the first two bytes of the stop fix.
  if (file_version >= 4.3 || !isstart) {
    fix.NumSat = static_cast<std::int64_t>(file.read_uint(1));
    fix.Quality = static_cast<std::int64_t>(file.read_uint(1));
  }
  return fix;
}

GPSData GPSData::from_file(binary::BinaryFile& file, double file_version) {
  GPSData gps;
  gps.Start = GPSStruct::from_file(file, file_version, true);
  gps.Stop = GPSStruct::from_file(file, file_version, false);
  return gps;
}

}  // namespace wqb::wqb_file
