// Test-only writer of data files (.wqb), from the record layouts in
// header.h, gps.h and datastack.h. It writes what it is given, consistent
// or not, so tests can also make corrupt files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "wqb_reader/file_readers/wqb_file/datastack.h"

namespace wqb::wqb_file::testing {

// Little-endian bytes, appended in order.
class Bytes {
 public:
  Bytes& u8(std::uint64_t v);
  Bytes& u32(std::uint64_t v);
  Bytes& u64(std::uint64_t v);
  Bytes& f32(double v);
  Bytes& f64(double v);
  Bytes& text(const std::string& s);                  // u32 length, then the bytes
  Bytes& fixed(const std::string& s, std::size_t n);  // exactly n bytes, zero-padded
  Bytes& floats(const std::vector<float>& values);
  Bytes& raw(const std::string& s);
  const std::string& str() const { return bytes_; }
  std::size_t size() const { return bytes_.size(); }

 private:
  std::string bytes_;
};

struct HeaderSpec {
  int major = 4;
  int minor = 3;
  std::string skipped = "skipped text";
  std::string system_text;
  std::uint64_t stack_type = 2;
  int box_id = 7;
  std::string tx_rx = "R";
  std::vector<std::uint8_t> serial_number{1, 2, 3, 4, 5, 6, 7, 8};
  float firmware_version = 1.1f;
  std::vector<std::uint8_t> pickup_amp_sn{9, 10, 11, 12};

  double version() const;
};

std::string header_bytes(const HeaderSpec& spec);
std::string gps_fix_bytes(const GPSStruct& fix, double file_version, bool isstart);

struct RecordOptions {
  std::string end_tag = "$$$$$$$$";
  std::uint32_t skipped_word = 0xDEADBEEF;       // written for V < 4 and stack types 12, 13
  std::optional<std::string> counted_aux_bytes;  // replaces both counted blocks (V >= 4.5)
};

// One record laid out for `stack_type` and `file_version`, with the counts
// and blocks of `d` as they stand.
std::string datastack_bytes(const Datastack& d, std::uint64_t stack_type, double file_version,
                            const RecordOptions& options = {});

// A record with consistent counts: `gates` gates, `transients` transients and
// values numbered from `seed`, fixes at `start` and six hours later.
Datastack sample_datastack(std::uint64_t stack_type, double file_version, std::uint32_t gates, std::uint32_t transients,
                           float seed, Timestamp start);

void write_bytes(const std::filesystem::path& path, const std::string& bytes);

}  // namespace wqb::wqb_file::testing
