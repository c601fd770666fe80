// Writes seed files for wqb_file_fuzzer into the folder given as argument:
// small files of every version and stack type, with a system text that has
// gate indexes and a sample rate.
#include <cstdio>
#include <filesystem>
#include <string>

#include "wqb_reader/file_readers/wqb_file/tests/wqb_writer.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: wqb_file_seeds <folder>\n");
    return 2;
  }
  using namespace wqb::wqb_file;
  using namespace std::chrono_literals;
  const std::filesystem::path folder = argv[1];
  // The LM and HM sections each carry two index lists of three gates, matching the gate count of 3
  // given to sample_datastack below.
  const std::string system_text =
      "[Timing]\nLM_OnTime = 1000\nLM_PeriodTime = 5000\nHM_OnTime = 4000\nHM_PeriodTime = 20000\n"
      "[Gate]\nLM_ChB_GateIndex0 = 3997, 4005, 4100\nLM_ChB_GateIndex1 = 4009, 4041, 4200\n"
      "HM_ChB_GateIndex0 = 16001, 16100, 16300\nHM_ChB_GateIndex1 = 16100, 16300, 16800\n"
      "[Aux]\nActiveChannel = AB\n"
      "[ProcessedGateTimes]\nLM_ChB_CenterTime = 1.0, 2.0, 3.0\nHM_ChB_CenterTime = 1.0, 2.0, 3.0\n"
      "[InstrumentInfo]\nSampleRateInMHz = 4.0\n";
  // Runs on through both loops, so the 5 versions and 6 stack types give 30 distinct names,
  // seed_0.wqb to seed_29.wqb.
  int n = 0;
  for (const auto& [major, minor] : {std::pair{3, 9}, {4, 0}, {4, 1}, {4, 3}, {4, 5}}) {
    for (std::uint64_t type : {0, 2, 3, 12, 13, 123}) {
      testing::HeaderSpec spec;
      spec.major = major;
      spec.minor = minor;
      spec.stack_type = type;
      spec.system_text = system_text;
      std::string bytes = testing::header_bytes(spec);
      const Timestamp start = std::chrono::sys_days{std::chrono::year{2024} / 6 / 1};
      // Two datastacks per file, stamped 00:00 and 00:01 on the start day, so that a reader also
      // has to step from one record to the next.
      for (int i = 0; i < 2; ++i) {
        // The type and version must equal those of the header, because the fuzzer takes the
        // datastack layout from the header it has read.
        bytes += testing::datastack_bytes(
            testing::sample_datastack(type, spec.version(), 3, 2, static_cast<float>(i), start + i * 1min), type,
            spec.version());
      }
      testing::write_bytes(folder / ("seed_" + std::to_string(n++) + ".wqb"), bytes);
    }
  }
  return 0;
}
