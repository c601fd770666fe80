// Data-file reader: a 100 MB file of stack type 2 records (60 gates, version 4.5) read through the lazy
// sequence, keeping nothing (MB/s and the process's peak resident memory); and the merge of a receiver
// file of 10^5 records with a transmitter file of 10^5 records.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "wqb_reader/file_readers/protocol/warnings.h"
#include "wqb_reader/file_readers/wqb_file/merge.h"
#include "wqb_reader/file_readers/wqb_file/tests/wqb_writer.h"
#include "wqb_reader/file_readers/wqb_file/wqb_file.h"

namespace {

using namespace wqb::wqb_file;
using namespace std::chrono_literals;

// The first call creates the directory and later calls return the same path. The process id in the
// name keeps two runs at the same time from writing over each other's files.
const std::filesystem::path& folder() {
  static const std::filesystem::path path = [] {
    auto p = std::filesystem::temp_directory_path() / ("wqb_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(p);
    std::atexit([] { std::filesystem::remove_all(folder()); });
    return p;
  }();
  return path;
}

// A version 4.5 file of stack type 2 whose records start one second apart, `offset` after midnight.
std::filesystem::path write_file(const std::string& name, std::size_t records, std::uint32_t gates,
                                 std::chrono::milliseconds offset) {
  const auto path = folder() / name;
  std::ofstream out(path, std::ios::binary);
  testing::HeaderSpec spec;
  spec.minor = 5;
  spec.stack_type = 2;
  spec.system_text = "[Meta]\nVersion_Major = 2\n";
  out << testing::header_bytes(spec);
  const Timestamp midnight = std::chrono::sys_days{std::chrono::year{2024} / 6 / 1};
  for (std::size_t i = 0; i < records; ++i) {
    // Record i starts i seconds after the offset: with 200 ms, record 3 starts 3.2 s after
    // midnight. 100,000 records span about 27.8 hours, so the times run on into the next day.
    const Timestamp start = midnight + offset + std::chrono::seconds(i);
    out << testing::datastack_bytes(testing::sample_datastack(2, 4.5, gates, 1, 1.f, start), 2, 4.5);
  }
  return path;
}

// Linux gives ru_maxrss in kibibytes, hence the 1024. It is the high-water mark of the whole
// process and never falls, so a benchmark that runs later also shows the peaks of earlier ones.
double peak_resident_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_ReadStackedFile(benchmark::State& state) {
  // One serialized record gives the size, and the integer division below rounds the count down: at
  // 3,000 bytes a record it would be 33,333 records.
  const std::size_t record_size =
      testing::datastack_bytes(testing::sample_datastack(2, 4.5, 60, 1, 1.f, Timestamp{}), 2, 4.5).size();
  // Static because the library may call this function several times to settle the iteration count;
  // the file is written once, outside the timed loop.
  static const auto path = write_file("stacked.wqb", 100'000'000 / record_size, 60, 0ms);
  const auto bytes = std::filesystem::file_size(path);
  wqb::protocol::WarningCapture quiet;
  std::size_t count = 0;
  for (auto _ : state) {
    WqbFile file(path);
    // The header comes first because the generator needs its stack type and version. Opening and
    // header parsing are part of the measured time.
    const Header header = file.read_header();
    for (const Datastack& d : file.get_datastack_generator(header.stack_type, header.file_version)) {
      benchmark::DoNotOptimize(d.RawStackData.values.data());
      ++count;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
  // count adds up over all iterations, so the division gives the records of one pass.
  state.counters["records"] = static_cast<double>(count / state.iterations());
  state.counters["file_MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["peak_rss_MB"] = peak_resident_mb();
}
BENCHMARK(BM_ReadStackedFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MergeFiles(benchmark::State& state) {
  static const auto rx = write_file("rx.wqb", 100'000, 4, 0ms);
  // The 200 ms shift means that no transmitter record shares its start time with a receiver
  // record.
  static const auto tx = write_file("tx.wqb", 100'000, 4, 200ms);
  wqb::protocol::WarningCapture quiet;
  for (auto _ : state) {
    const auto merged = merge_wqb_files(rx, tx);
    benchmark::DoNotOptimize(merged.second.data());
  }
  state.counters["peak_rss_MB"] = peak_resident_mb();
}
BENCHMARK(BM_MergeFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
