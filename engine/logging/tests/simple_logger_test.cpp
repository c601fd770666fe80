/*
 * Checks the logger's lines on standard output and in the log file, its threshold, its behaviour
 * without a usable file and its use from several threads. The tests capture standard output around
 * the Log calls and compare it with the expected text or with the file's content. The fixture
 * gives each test its own temporary folder.
 */
#include "engine/logging/simple_logger.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace inversion {
namespace {

namespace fs = std::filesystem;

// Gives "" for a file that cannot be opened as well as for an empty one.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep tests that run at the same time apart.
    dir_ = fs::temp_directory_path() / ("orvex_logger_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// Counts how often a value was formatted, to show dropped lines format nothing.
struct Probe {
  // Points to a counter in the test, since the formatter sees the probe only as a const reference.
  mutable int* count;
};
// FormatValue finds this operator by argument-dependent lookup, so it has to stay in the same
// namespace as Probe.
std::ostream& operator<<(std::ostream& os, const Probe& p) {
  ++*p.count;
  return os << "probe";
}

TEST_F(LoggerTest, LinesOnStdoutAndInLogFile) {
  const fs::path log = dir_ / "run.log";
  std::string out;
  {
    // The inner block destroys the logger, and so closes its file, before the file is read back.
    SimpleLogger logger("OrvexInversion", LogLevel::info);
    logger.OpenLogFile(log.string());
    ::testing::internal::CaptureStdout();
    logger.Log(LogLevel::warn, "WARN ", "Unknown gate shape {}. Falling back to square window.", 7);
    // Without arguments the call picks the overload that writes the text unchanged.
    logger.Log(LogLevel::warn, "WARN ",
               "Dataset filter enablement differs within the same model position. Falling back to per-dataset solves.");
    logger.Log(LogLevel::info, nullptr, "End inversion loop: {}", "Stopping criteria met");
    logger.Log(LogLevel::error, "ERROR", "CLI execution failed: {}",
               std::string("Unable to open settings file: job.json"));
    // Debug (1) is below the info threshold (2), so this line is missing from the expected text.
    logger.Log(LogLevel::debug, "DEBUG", "dropped {}", 1);
    // Three fields but one argument: the first field is filled, the second throws, and the whole
    // format text is logged unfilled with the error added.
    logger.Log(LogLevel::warn, "WARN ", "Gate {} has non-positive width (open={}, close={}). Adjusting close time.", 4);
    // "{{" gives one '{' and both '}' after it are plain text, so the result is "{}} 1".
    logger.Log(LogLevel::info, "", "empty tag {{}} {}", 1);
    // The same braces stay as they are here, because no argument follows and nothing is parsed.
    logger.Log(LogLevel::info, nullptr, "plain {} and {{ stay");
    out = ::testing::internal::GetCapturedStdout();
  }
  const std::string expected =
      "[WARN ] Unknown gate shape 7. Falling back to square window.\n"
      "[WARN ] Dataset filter enablement differs within the same model position. Falling back to per-dataset "
      "solves.\n"
      "End inversion loop: Stopping criteria met\n"
      "[ERROR] CLI execution failed: Unable to open settings file: job.json\n"
      "[WARN ] Gate {} has non-positive width (open={}, close={}). Adjusting close time. [format error: "
      "string_format: argument index out of range]\n"
      "empty tag {}} 1\n"
      "plain {} and {{ stay\n";
  EXPECT_EQ(out, expected);
  EXPECT_EQ(ReadFile(log), expected);
}

// Runs the same four messages against every threshold. The table lists the debug line as a bare
// "D"; its probe is counted separately to show that a dropped line is not even formatted.
TEST_F(LoggerTest, ThresholdDropsLowerLevelsWithoutFormatting) {
  const struct {
    LogLevel threshold;
    const char* expected;
  } cases[] = {
      {LogLevel::trace, "D\nI\nW\nE\n"},
      {LogLevel::debug, "D\nI\nW\nE\n"},
      {LogLevel::info, "I\nW\nE\n"},
      {LogLevel::warn, "W\nE\n"},
      {LogLevel::error, "E\n"},
      {LogLevel::critical, ""},
      {LogLevel::off, ""},
  };
  for (const auto& c : cases) {
    int formatted = 0;
    SimpleLogger logger("OrvexInversion", c.threshold);
    ::testing::internal::CaptureStdout();
    logger.Log(LogLevel::debug, nullptr, "D{}", Probe{&formatted});
    logger.Log(LogLevel::info, nullptr, "I");
    logger.Log(LogLevel::warn, nullptr, "W");
    logger.Log(LogLevel::error, nullptr, "E");
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string expected = c.expected;
    // Where the debug line is expected, its leading "D" is replaced by "Dprobe", the text with the
    // field filled: "D\nI\n..." becomes "Dprobe\nI\n...".
    EXPECT_EQ(out, expected.empty() || expected[0] != 'D' ? expected : "Dprobe" + expected.substr(1))
        << static_cast<int>(c.threshold);
    // Only trace (0) and debug (1) let the debug message through, and then the probe is formatted
    // exactly once.
    EXPECT_EQ(formatted, static_cast<int>(c.threshold) <= 1 ? 1 : 0);
  }
}

TEST_F(LoggerTest, UnopenableLogFileLeavesConsoleOutput) {
  SimpleLogger logger("OrvexInversion", LogLevel::info);
  logger.OpenLogFile(dir_.string());  // a folder cannot be opened as a file
  ::testing::internal::CaptureStdout();
  logger.Log(LogLevel::info, nullptr, "still here {}", 1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "still here 1\n");
}

// Each thread writes its number, a line counter and 40 copies of its own letter, 'a' for thread 0
// up to 'h' for thread 7. Text from two threads mixed within a line would break the pattern or the
// letters.
TEST_F(LoggerTest, EightThreadsWriteWholeLinesInTheSameOrderInBothPlaces) {
  const fs::path log = dir_ / "threads.log";
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  std::string out;
  {
    SimpleLogger logger("OrvexInversion", LogLevel::info);
    logger.OpenLogFile(log.string());
    ::testing::internal::CaptureStdout();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // t is captured by value because the loop changes it while the threads run.
      threads.emplace_back([&logger, t] {
        for (int i = 0; i < kLines; ++i) {
          logger.Log(LogLevel::warn, "WARN ", "thread {} line {} value {:.3f} {}", t, i, 0.5 * i,
                     std::string(40, static_cast<char>('a' + t)));
        }
      });
    }
    // All threads must have finished before the capture ends and the logger is destroyed.
    for (auto& th : threads) th.join();
    out = ::testing::internal::GetCapturedStdout();
  }
  // Byte-for-byte equality shows that both places got the lines in the same order, whatever order
  // the threads ran in.
  EXPECT_EQ(ReadFile(log), out);
  std::istringstream lines(out);
  std::set<std::string> seen;
  std::string line;
  while (std::getline(lines, line)) {
    int t = -1, i = -1;
    double v = 0;
    char tail[64] = {};
    // %63s leaves room for the terminating zero in the 64-byte buffer.
    ASSERT_EQ(std::sscanf(line.c_str(), "[WARN ] thread %d line %d value %lf %63s", &t, &i, &v, tail), 4) << line;
    EXPECT_EQ(std::string(tail), std::string(40, static_cast<char>('a' + t))) << line;
    // Thread and line number make every line unique, so a repeated line means it was written
    // twice.
    EXPECT_TRUE(seen.insert(line).second);
  }
  // 8 threads with 200 lines each must give 1600 distinct lines; fewer would mean that some were
  // lost.
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLines));
}

}  // namespace
}  // namespace inversion
