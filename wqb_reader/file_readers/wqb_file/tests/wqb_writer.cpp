/*
 * Turns header, GPS fix and record structs into byte strings, and builds sample records to feed
 * them. Each function chains calls on a local Bytes, so the order of the calls is the file layout.
 * The version number decides field widths and which optional fields appear, and the stack type
 * decides which counts and arrays a record has. sample_datastack makes matching choices from the
 * same two arguments, so pass both functions the same values. Header bytes come first in a file,
 * followed by records, joined by the caller and stored with write_bytes.
 */
#include "wqb_reader/file_readers/wqb_file/tests/wqb_writer.h"

#include <cstring>
#include <fstream>

#include "wqb_reader/file_readers/wqb_file/header.h"

namespace wqb::wqb_file::testing {
namespace {

// The type of T alone sets how many bytes are written, so callers cast to the exact width first. A
// uint8_t adds 1 byte, a float 4 and a double 8.
template <class T>
void append(std::string& out, T value) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));  // the hosts are little-endian
  out.append(bytes, sizeof(T));
}

// Writes the entries in key order, because std::map iterates sorted. Two entries named Value1 and
// Value2 take 8 + 8 + 2 * (4 + 6 + 8) = 52 bytes; an empty map still writes the count and the
// fixed word, 16 bytes.
void counted_aux(Bytes& b, const std::map<std::string, double>& values) {
  b.u64(values.size()).u64(0x5A5A5A5A5A5A5A5A);
  for (const auto& [name, value] : values) b.text(name).f64(value);
}

// An absent key gives 0.0, so the layout with fixed value slots keeps its size even for an empty
// map.
double value_or_zero(const std::map<std::string, double>& values, const char* key) {
  const auto it = values.find(key);
  return it == values.end() ? 0.0 : it->second;
}

}  // namespace

// Keeps only the low 8 bits: 0x1FF is written as 0xFF. u32 cuts to its low 32 bits in the same
// way.
Bytes& Bytes::u8(std::uint64_t v) {
  append(bytes_, static_cast<std::uint8_t>(v));
  return *this;
}
Bytes& Bytes::u32(std::uint64_t v) {
  append(bytes_, static_cast<std::uint32_t>(v));
  return *this;
}
Bytes& Bytes::u64(std::uint64_t v) {
  append(bytes_, v);
  return *this;
}
Bytes& Bytes::f32(double v) {
  append(bytes_, static_cast<float>(v));
  return *this;
}
Bytes& Bytes::f64(double v) {
  append(bytes_, v);
  return *this;
}
// The length counts bytes, embedded NULs included, and an empty string is written as four zero
// bytes.
Bytes& Bytes::text(const std::string& s) {
  u32(s.size());
  bytes_ += s;
  return *this;
}
// string::copy takes at most n characters and adds no terminator, so a longer string is cut and a
// shorter one keeps the NULs already in padded: "R" with n = 2 gives 'R', 0.
Bytes& Bytes::fixed(const std::string& s, std::size_t n) {
  std::string padded(n, '\0');
  s.copy(padded.data(), n);
  bytes_ += padded;
  return *this;
}
Bytes& Bytes::floats(const std::vector<float>& values) {
  for (float v : values) append(bytes_, v);
  return *this;
}
Bytes& Bytes::raw(const std::string& s) {
  bytes_ += s;
  return *this;
}

double HeaderSpec::version() const { return file_version_number(major, minor); }

// The two byte vectors go out whole and without a length, so changing their sizes in the spec
// shifts every field after them.
std::string header_bytes(const HeaderSpec& spec) {
  Bytes b;
  b.u8(spec.major).u8(spec.minor).text(spec.skipped).text(spec.system_text).u32(spec.stack_type).u8(spec.box_id);
  b.fixed(spec.tx_rx, spec.version() < 4 ? 2 : 1);
  for (auto v : spec.serial_number) b.u8(v);
  b.f32(spec.firmware_version);
  for (auto v : spec.pickup_amp_sn) b.u8(v);
  return b.str();
}

// A fix has no length prefix, so its size follows from version and position alone: a start fix
// takes 34 bytes below version 4 and 40 from 4.3 on. A missing time is written as 1970-01-01,
// which is the day count 25569.0 in the old form.
std::string gps_fix_bytes(const GPSStruct& fix, double file_version, bool isstart) {
  Bytes b;
  const std::int64_t us = fix.Time ? fix.Time->time_since_epoch().count() : 0;
  if (file_version < 4) {
    const std::int64_t since_1899 = us + 2209161600LL * 1000000;  // 1899-12-30 to 1970-01-01
    b.f64(static_cast<double>(since_1899) / 86400e6);
  } else {
    b.u64(static_cast<std::uint64_t>(us));
  }
  b.f32(fix.Speed).f32(fix.COG).u8(fix.Lock ? 1 : 0).u8(fix.Mode);
  if (file_version < 4) b.fixed(fix.NS, 2).fixed(fix.EW, 2);
  if (file_version < 4.1) {
    b.f32(fix.Latitude).f32(fix.Longitude);
  } else {
    b.f64(fix.Latitude).f64(fix.Longitude);
  }
  b.f32(fix.Altitude);
  // Stop fixes carry these two bytes in every version, start fixes only from 4.3 on.
  if (file_version >= 4.3 || !isstart) b.u8(fix.NumSat).u8(fix.Quality);
  return b.str();
}

std::string datastack_bytes(const Datastack& d, std::uint64_t stack_type, double file_version,
                            const RecordOptions& options) {
  // These flags select both the counts near the front and the arrays at the back, so the two stay
  // in step. Raw and stacked data share NGates; tapered data has its own count.
  const bool raw = stack_type_has(stack_type, '1');
  const bool stacked = stack_type_has(stack_type, '2');
  const bool tapered = stack_type_has(stack_type, '3');
  Bytes b;
  // Any channel other than "A", an empty one included, is written as 1.
  b.u8(d.HIMO ? 1 : 0).u8(d.Channel == "A" ? 0 : 1);
  if (raw || stacked) b.u32(d.NGates);
  if (tapered) b.u32(d.NTaperedGates);
  b.u32(d.NTransients);
  if (file_version < 4 && (stack_type == 12 || stack_type == 13)) b.u32(options.skipped_word);
  b.u8(d.TxOn ? 1 : 0).f32(d.RxBatteryVolt);
  if (file_version < 4) {
    // Four bytes whatever the vector holds: {1, 2} gives 1, 2, 0, 0, and a fifth entry is left
    // out. TxTemp below follows the same rule.
    for (std::size_t i = 0; i < 4; ++i) b.u8(i < d.PickupAmpSN.size() ? d.PickupAmpSN[i] : 0);
  }
  b.raw(gps_fix_bytes(d.GPS.Start, file_version, true)).raw(gps_fix_bytes(d.GPS.Stop, file_version, false));
  if (file_version >= 4.3) {
    // From 4.3 on isstart no longer changes the layout, so passing true for both device fixes
    // drops nothing.
    b.raw(gps_fix_bytes(d.GPSDevice1, file_version, true)).raw(gps_fix_bytes(d.GPSDevice2, file_version, true));
    if (file_version < 4.5) {
      b.f64(value_or_zero(d.AuxDevice1_Values, "Value1")).f64(value_or_zero(d.AuxDevice1_Values, "Value2"));
      b.f64(value_or_zero(d.AuxDevice2_Values, "Value1")).f64(value_or_zero(d.AuxDevice2_Values, "Value2"));
    } else if (options.counted_aux_bytes) {
      b.raw(*options.counted_aux_bytes);
    } else {
      counted_aux(b, d.AuxDevice1_Values);
      counted_aux(b, d.AuxDevice2_Values);
    }
  }
  b.u32(d.SampleConuter);
  for (std::size_t i = 0; i < 4; ++i) b.u8(i < d.TxTemp.size() ? d.TxTemp[i] : 0);
  b.f32(d.TxRegOutVolt).f32(d.TxHPInVolt).f32(d.TxLPInVolt).f32(d.TxCurrent).u32(d.TransientCount);
  // The arrays go out at their actual length, not the length the counts announce.
  if (raw) b.floats(d.RawData.values);
  if (stacked) b.floats(d.RawStackData.values).floats(d.RawStackSTD.values);
  if (tapered) b.floats(d.TaperedData.values).floats(d.TaperedSTD.values);
  b.fixed(options.end_tag, 8);
  return b.str();
}

// The numbers chosen for the 32-bit float fields, such as 12.5 and 90.25, are exact binary
// fractions, so they survive the narrowing and can be compared for equality after reading; keep
// that when changing them. TxCurrent takes the seed, which tells records apart.
Datastack sample_datastack(std::uint64_t stack_type, double file_version, std::uint32_t gates, std::uint32_t transients,
                           float seed, Timestamp start) {
  const bool raw = stack_type_has(stack_type, '1');
  const bool stacked = stack_type_has(stack_type, '2');
  const bool tapered = stack_type_has(stack_type, '3');
  Datastack d;
  d.HIMO = seed > 0;
  d.Channel.assign(1, 'B');  // (assigning the literal trips a false -Wrestrict of GCC 12)
  if (raw || stacked) d.NGates = gates;
  // One more than the plain gate count, so the two counts differ within a record.
  if (tapered) d.NTaperedGates = gates + 1;
  d.NTransients = transients;
  d.TxOn = true;
  d.RxBatteryVolt = 12.5;
  if (file_version < 4) d.PickupAmpSN = {1, 2, 3, 4};
  GPSStruct fix;
  fix.Time = start;
  fix.Speed = 1.5;
  fix.COG = 90.25;
  fix.Lock = true;
  fix.Mode = 3;
  if (file_version < 4) {
    // The explicit length keeps the trailing NUL, which fills the two-byte field; a plain literal
    // would stop before it.
    fix.NS = std::string("S\0", 2);
    fix.EW = std::string("E\0", 2);
  }
  fix.Latitude = 55.5;
  fix.Longitude = -9.25;
  fix.Altitude = 40.0;
  d.GPS.Start = fix;
  d.GPS.Stop = fix;
  d.GPS.Stop.Time = start + std::chrono::hours(6);  // a quarter day: exact as a day count
  d.GPS.Stop.NumSat = 9;
  d.GPS.Stop.Quality = 2;
  if (file_version >= 4.3) {
    d.GPS.Start.NumSat = 8;
    d.GPS.Start.Quality = 1;
    d.GPSDevice1 = d.GPS.Start;
    d.GPSDevice2 = d.GPS.Stop;
    d.AuxDevice1_Values = {{"Value1", 1.25}, {"Value2", 2.5}};
    d.AuxDevice2_Values = {{"Value1", -3.0}, {"Value2", 4.75}};
  }
  d.SampleConuter = 1234;
  d.TxTemp = {20, 21, 22, 23};
  d.TxRegOutVolt = 24.5;
  d.TxHPInVolt = 48.0;
  d.TxLPInVolt = 12.0;
  d.TxCurrent = seed;
  d.TransientCount = transients;
  // Offsets of 100 between the arrays keep their values apart while an array has at most 100
  // entries.
  auto numbered = [&](std::size_t n, float from) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = from + static_cast<float>(i);
    return v;
  };
  if (raw) {
    // Widening gates first makes the product a size_t. With 3 gates, 2 transients and seed 5 the
    // values run from 5 to 10 and the shape is {2, 3}; a single gate drops the second dimension.
    d.RawData.values = numbered(std::size_t{gates} * transients, seed);
    d.RawData.shape = gates == 0   ? std::vector<std::size_t>{transients, 0}
                      : gates == 1 ? std::vector<std::size_t>{transients}
                                   : std::vector<std::size_t>{transients, gates};
  }
  if (stacked) {
    d.RawStackData.values = numbered(gates, seed + 100);
    d.RawStackData.shape = {gates};
    d.RawStackSTD.values = numbered(gates, seed + 200);
    d.RawStackSTD.shape = {gates};
  }
  if (tapered) {
    d.TaperedData.values = numbered(gates + 1, seed + 300);
    d.TaperedData.shape = {gates + 1};
    d.TaperedSTD.values = numbered(gates + 1, seed + 400);
    d.TaperedSTD.shape = {gates + 1};
  }
  return d;
}

// Binary mode stops newline translation from altering bytes. An existing file is replaced, and the
// temporary stream closes at the end of the statement, so the file can be read right after.
void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace wqb::wqb_file::testing
