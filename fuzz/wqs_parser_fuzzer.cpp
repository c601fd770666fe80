// The system-file reader on arbitrary text: the parse and every section record. Only the reader's own error
// kinds may leave it; anything else (a standard exception, a crash, a sanitizer report) is a finding.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "wqb_reader/file_readers/protocol/errors.h"
#include "wqb_reader/file_readers/protocol/protocol_parser.h"
#include "wqb_reader/file_readers/protocol/warnings.h"

namespace {

void ReadEverySection(std::string_view text, double version) {
  wqb::protocol::ProtocolParser parser = wqb::protocol::ProtocolParser::from_string(text, version);
  const auto attempt = [](auto&& read) {
    try {
      read();
    } catch (const wqb::protocol::IniError&) {
    } catch (const wqb::protocol::ValueError&) {
    } catch (const wqb::protocol::OverflowError&) {
    } catch (const wqb::protocol::ZeroDivisionError&) {
    }
  };
  attempt([&] { parser._read_all_(); });
  attempt([&] { parser.InstrumentInfo(); });
  attempt([&] { parser.ProcessedGateTimes(); });
  attempt([&] { parser.RxTxSpecs(); });
  attempt([&] { parser.Timing(); });
  attempt([&] { parser.Gate(); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  wqb::protocol::WarningCapture warnings;
  // The first byte picks the parser version, so the version-dependent rules are reached too.
  const double versions[] = {4.3, 4.0, 3.1, 2.0};
  const double version = size > 0 ? versions[data[0] % 4] : 4.3;
  try {
    ReadEverySection(text, version);
  } catch (const wqb::protocol::IniError&) {
  } catch (const wqb::protocol::ValueError&) {
  } catch (const wqb::protocol::OverflowError&) {
  }
  return 0;
}
