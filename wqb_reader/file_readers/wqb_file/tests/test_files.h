// A test fixture that writes byte strings to fresh files of its own folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "wqb_reader/file_readers/binary/binary_file.h"
#include "wqb_reader/file_readers/protocol/tests/test_support.h"
#include "wqb_reader/file_readers/wqb_file/tests/wqb_writer.h"

namespace wqb::wqb_file::testing {

// A header of the given stack type and minor version (major 4) whose system text holds only its version: reading
// it warns of the missing sections.
inline HeaderSpec small_header_spec(std::uint64_t stack_type, int minor) {
  HeaderSpec spec;
  spec.minor = minor;
  spec.stack_type = stack_type;
  spec.system_text = "[Meta]\nVersion_Major = 2\n";
  return spec;
}

class FileTest : public ::testing::Test {
 protected:
  std::filesystem::path file_of(const std::string& bytes) {
    const auto path = dir_ / (std::to_string(count_++) + ".wqb");
    write_bytes(path, bytes);
    return path;
  }
  binary::BinaryFile open(const std::string& bytes) { return binary::BinaryFile(file_of(bytes)); }
  wqb::protocol::testing_support::TempDir dir_;

 private:
  int count_ = 0;
};

}  // namespace wqb::wqb_file::testing
