/*
 * Reads one datastack record strictly front to back, because the place of a field depends on the
 * stack type, the file version and the counts read before it. Once the last count is known, and
 * before a large data block is held in memory, the end tag is looked up where the counts put it. A
 * tag that does not match raises DatastackReadError, whether found by that look ahead or after the
 * blocks. Transmitter values can then be taken out of one record and merged into another.
 */
#include "wqb_reader/file_readers/wqb_file/datastack.h"

#include <optional>
#include <string>

#include "wqb_reader/file_readers/binary/text_bytes.h"
#include "wqb_reader/file_readers/wqb_file/errors.h"

namespace wqb::wqb_file {
namespace {

constexpr const char* kEndTag = "$$$$$$$$";

FloatArray flat(std::vector<float> values) {
  FloatArray out;
  out.shape = {values.size()};
  out.values = std::move(values);
  return out;
}

// Values of the raw block: none without gates. Both counts are 32-bit, so
// the product fits 64 bits.
std::uint64_t raw_values(std::uint64_t transients, std::uint64_t gates) { return gates == 0 ? 0 : transients * gates; }

FloatArray raw_block(binary::BinaryFile& file, std::uint64_t transients, std::uint64_t gates) {
  FloatArray out;
  // Nothing is read without gates, but the shape keeps the row count: 5 transients give {5, 0}.
  if (gates == 0) {
    out.shape = {static_cast<std::size_t>(transients), 0};
    return out;
  }
  out.values = file.read_float_block(raw_values(transients, gates));
  // A single gate gives a flat array, {5} for 5 transients, so later code can't treat it as rows
  // and columns.
  if (gates == 1) {
    out.shape = {out.values.size()};
  } else {
    out.shape = {static_cast<std::size_t>(transients), static_cast<std::size_t>(gates)};
  }
  return out;
}

void read_counted_aux(binary::BinaryFile& file, std::map<std::string, double>& values) {
  const std::uint64_t pairs = file.read_uint(8);
  file.read_uint(8);
  // Nothing is reserved from the count, so one that is too large costs no memory up front; the
  // reads fail at the end of the file.
  for (std::uint64_t i = 0; i < pairs; ++i) {
    // The name needs its own statement: in an assignment C++ evaluates the right side first, so a
    // combined line would read the value before the name. A repeated name keeps its last value.
    std::string name = file.read_string().bytes;
    values[std::move(name)] = file.read_float(8);
  }
}

double value_or_none(const std::map<std::string, double>& values, const char* name) {
  const auto it = values.find(name);
  return it == values.end() ? -1.0 : it->second;
}

[[noreturn]] void throw_wrong_tag(const binary::TextOrBytes& tag) {
  throw DatastackReadError(std::string("Unexpected End of Data Record, expected \"") + kEndTag + "\" got \"" +
                           (tag.raw ? binary::bytes_literal(tag.bytes) : tag.bytes) + "\"");
}

// Bytes of the data blocks between the raw block's transient count and the
// end tag; none when they pass 64 bits, which no file holds.
std::optional<std::uint64_t> block_bytes(const Datastack& d, bool raw, bool stacked, bool tapered) {
  std::uint64_t values = raw ? raw_values(d.TransientCount, d.NGates) : 0;
  std::uint64_t bytes = 0;
  // Stacked and tapered data each hold two arrays, values and STD, hence the factor 2. With stack
  // type 12, 10 gates and 3 transients this gives 30 + 20 = 50 values, or 200 bytes.
  if ((stacked && __builtin_add_overflow(values, 2 * d.NGates, &values)) ||
      (tapered && __builtin_add_overflow(values, 2 * d.NTaperedGates, &values)) ||
      __builtin_mul_overflow(values, sizeof(float), &bytes)) {
    return std::nullopt;
  }
  return bytes;
}

// Blocks larger than a piece of the binary reader are read only when the end
// tag stands where their counts put it. A record whose counts miss its tag
// fails as it would after its blocks, and leaves the file after the tag, but
// without reading or holding them: counts in a large sparse file cost no
// memory.
void refuse_misplaced_tag(binary::BinaryFile& file, std::optional<std::uint64_t> blocks) {
  // A total past 64 bits is left to the block reads, which run into the end of the file. Small
  // blocks are cheap to read, so the tag check after them is enough.
  if (!blocks || *blocks <= binary::BinaryFile::kPieceSize) return;
  const std::optional<binary::TextOrBytes> tag = file.peek_string(*blocks, 8);
  if (!tag || tag->is_text(kEndTag)) return;
  file.skip(*blocks + 8);
  throw_wrong_tag(*tag);
}

// Everything after the first byte of a record.
void read_rest(Datastack& d, binary::BinaryFile& file, std::uint64_t stack_type, double file_version) {
  // The digits are tested independently: type 13 has raw and tapered blocks, and type 3 alone
  // leaves NGates at 0.
  const bool raw = stack_type_has(stack_type, '1');
  const bool stacked = stack_type_has(stack_type, '2');
  const bool tapered = stack_type_has(stack_type, '3');
  d.Channel = file.read_channelID();
  if (raw || stacked) d.NGates = file.read_uint(4);
  if (tapered) d.NTaperedGates = file.read_uint(4);
  d.NTransients = file.read_uint(4);
  // Compared as whole numbers, not by digit. The value is dropped, but its four bytes must be
  // consumed or TxOn and all later fields would be read from the wrong place.
  if (file_version < 4 && (stack_type == 12 || stack_type == 13)) file.read_uint(4);
  d.TxOn = file.read_bool();
  d.RxBatteryVolt = file.read_float();
  if (file_version < 4) d.PickupAmpSN = file.read_byte_array(4);
  d.GPS = GPSData::from_file(file, file_version);
  if (file_version >= 4.3) {
    d.GPSDevice1 = GPSStruct::from_file(file, file_version);
    d.GPSDevice2 = GPSStruct::from_file(file, file_version);
    if (file_version < 4.5) {
      // The fixed names let the AuxDevice accessors serve this layout too. From 4.5 on the names
      // come from the file, and the accessors give -1.0 unless these names are among them.
      d.AuxDevice1_Values["Value1"] = file.read_float(8);
      d.AuxDevice1_Values["Value2"] = file.read_float(8);
      d.AuxDevice2_Values["Value1"] = file.read_float(8);
      d.AuxDevice2_Values["Value2"] = file.read_float(8);
    } else {
      read_counted_aux(file, d.AuxDevice1_Values);
      read_counted_aux(file, d.AuxDevice2_Values);
    }
  }
  d.SampleConuter = file.read_uint(4);
  d.TxTemp = file.read_byte_array(4);
  d.TxRegOutVolt = file.read_float();
  d.TxHPInVolt = file.read_float();
  d.TxLPInVolt = file.read_float();
  d.TxCurrent = file.read_float();
  d.TransientCount = file.read_uint(4);
  // Must stand here: all counts are known, and the file is at the first data block, from which the
  // tag's distance is measured.
  refuse_misplaced_tag(file, block_bytes(d, raw, stacked, tapered));
  // The row count is TransientCount, not NTransients; get_gate_times later checks the two against
  // each other.
  if (raw) d.RawData = raw_block(file, d.TransientCount, d.NGates);
  if (stacked) {
    d.RawStackData = flat(file.read_float_block(d.NGates));
    d.RawStackSTD = flat(file.read_float_block(d.NGates));
  }
  if (tapered) {
    d.TaperedData = flat(file.read_float_block(d.NTaperedGates));
    d.TaperedSTD = flat(file.read_float_block(d.NTaperedGates));
  }
  const binary::TextOrBytes tag = file.read_string(8);
  if (!tag.is_text(kEndTag)) throw_wrong_tag(tag);
}

}  // namespace

bool stack_type_has(std::uint64_t stack_type, char digit) {
  return std::to_string(stack_type).find(digit) != std::string::npos;
}

Datastack Datastack::from_file(binary::BinaryFile& file, std::uint64_t stack_type, double file_version) {
  Datastack d;
  d.HIMO = file.read_bool();
  read_rest(d, file, stack_type, file_version);
  return d;
}

void Datastack::merge(const TxDatastack& Tx) {
  TxTemp = Tx.TxTemp;
  TxRegOutVolt = Tx.TxRegOutVolt;
  TxHPInVolt = Tx.TxHPInVolt;
  TxLPInVolt = Tx.TxLPInVolt;
  TxCurrent = Tx.TxCurrent;
}

double Datastack::AuxDevice1_value1() const { return value_or_none(AuxDevice1_Values, "Value1"); }
double Datastack::AuxDevice1_value2() const { return value_or_none(AuxDevice1_Values, "Value2"); }
double Datastack::AuxDevice2_value1() const { return value_or_none(AuxDevice2_Values, "Value1"); }
double Datastack::AuxDevice2_value2() const { return value_or_none(AuxDevice2_Values, "Value2"); }

// GPS is copied along with the transmitter values, although merge leaves the receiving record's
// GPS as it is.
TxDatastack TxDatastack::from_datastack(const Datastack& datastack) {
  TxDatastack tx;
  tx.GPS = datastack.GPS;
  tx.TxTemp = datastack.TxTemp;
  tx.TxRegOutVolt = datastack.TxRegOutVolt;
  tx.TxHPInVolt = datastack.TxHPInVolt;
  tx.TxLPInVolt = datastack.TxLPInVolt;
  tx.TxCurrent = datastack.TxCurrent;
  return tx;
}

}  // namespace wqb::wqb_file
