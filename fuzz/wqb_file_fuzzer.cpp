// Fuzzes the data-file reader: the input is a whole .wqb file, read as a
// caller would (header, every datastack, gate times of every kind, the JSON
// form). Errors of the reader are expected; crashes, leaks and sanitizer
// reports are not.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "wqb_reader/file_readers/protocol/warnings.h"
#include "wqb_reader/file_readers/wqb_file/wqb_file.h"

namespace {

using namespace wqb::wqb_file;

// One in-memory file for the whole run, reached by a path as the reader needs.
const std::string& memory_file(const std::uint8_t* data, std::size_t size) {
  static const int fd = memfd_create("wqb_fuzz", 0);
  static const std::string path = "/proc/self/fd/" + std::to_string(fd);
  if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) std::terminate();
  return path;
}

void gate_times_of(const Datastack& d, const Header& h) {
  for (GateData data : {GateData::raw, GateData::stacked, GateData::tapered}) {
    for (TimeReference reference : {TimeReference::first_gate, TimeReference::absolute}) {
      for (TimeUnit unit : {TimeUnit::us, TimeUnit::s, TimeUnit::datetime}) {
        try {
          d.get_gate_times(h, data, reference, unit);
        } catch (const std::exception&) {
        }
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  wqb::protocol::WarningCapture quiet;
  try {
    WqbFile file(memory_file(data, size));
    const Header header = file.read_header();
    header.to_json();
    for (const Datastack& d : file.get_datastack_generator(header.stack_type, header.file_version)) {
      gate_times_of(d, header);
    }
  } catch (const std::exception&) {
  }
  return 0;
}
