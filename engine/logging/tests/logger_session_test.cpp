/*
 * Checks what SetupLogger and Close leave on disk and on the console, using real files. Each test
 * works in a temporary folder of its own, made and removed by the fixture. Where the console text
 * matters, standard output is captured and compared as a whole, so an extra or missing line fails
 * the test.
 */
#include "engine/logging/logger_session.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace inversion {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as "", so only a comparison with non-empty text proves that
// the file exists.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The temporary stream is destroyed at the end of the statement, so the file is flushed and closed
// on return.
void WriteFile(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

class LoggerSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep tests that run at the same time out of each other's folders.
    dir_ = fs::temp_directory_path() / ("orvex_session_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an aborted run with the same process id may have left.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// A dot in the last part of the base is not taken for an extension, so "x.json" becomes
// "x.json.log".
TEST_F(LoggerSessionTest, FileNamesFromTheBase) {
  const struct {
    const char* base;
    const char* log;
    const char* err;
  } cases[] = {
      {"runs/inv", "runs/inv.log", "runs/inv.err"},
      {"runs/survey.L1", "runs/survey.L1.log", "runs/survey.L1.err"},
      {"deep/er/still/x.json", "deep/er/still/x.json.log", "deep/er/still/x.json.err"},
      {"runs/.hidden", "runs/.hidden.log", "runs/.hidden.err"},
  };
  for (const auto& c : cases) {
    LoggerSession session;
    ::testing::internal::CaptureStdout();
    SetupLogger(session, dir_ / c.base, true, 2);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(session.log_path, dir_ / c.log);
    EXPECT_EQ(session.error_path, dir_ / c.err);
    EXPECT_TRUE(session.active);
    EXPECT_FALSE(session.keep_error_file);
    EXPECT_TRUE(fs::exists(dir_ / c.log)) << "folders are created and the log opened";
  }
}

TEST_F(LoggerSessionTest, BaseWithoutFolderLogsInTheWorkingFolder) {
  const fs::path previous = fs::current_path();
  fs::current_path(dir_);
  {
    LoggerSession session;
    // "inv" has no parent path, so SetupLogger skips the folder creation.
    SetupLogger(session, "inv", false, 2);
    EXPECT_EQ(session.log_path, fs::path("inv.log"));
    EXPECT_TRUE(fs::exists(dir_ / "inv.log"));
  }
  // The working folder belongs to the whole process, so it must be put back. The session has to
  // end before this, because its error path is relative and Close looks it up in the current
  // folder.
  fs::current_path(previous);
}

TEST_F(LoggerSessionTest, EarlierLogIsTruncatedAndLinesReachIt) {
  WriteFile(dir_ / "job.log", "old run\n");
  LoggerSession session;
  SetupLogger(session, dir_ / "job", true, 2);
  // This second reference keeps the logger and its open file alive when Close drops the session's
  // own, so the line logged after Close still reaches both places.
  std::shared_ptr<SimpleLogger> logger = session.logger;
  ::testing::internal::CaptureStdout();
  logger->Log(LogLevel::info, nullptr, "first {}", 1);
  session.Close();
  logger->Log(LogLevel::info, nullptr, "after close");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "first 1\nafter close\n");
  EXPECT_EQ(session.logger, nullptr);
  // The logger still has the file open here; its text can be read because the logger flushes after
  // every line.
  EXPECT_EQ(ReadFile(dir_ / "job.log"), "first 1\nafter close\n");
}

TEST_F(LoggerSessionTest, CloseTidiesOnlyAnEmptyErrorFile) {
  const struct {
    const char* name;
    const char* content;  // nullptr: no error file
    bool keep;
    bool remains;
  } cases[] = {
      {"empty", "", false, false},
      {"full", "trouble\n", false, true},
      {"missing", nullptr, false, false},
      {"kept", "", true, true},
  };
  for (const auto& c : cases) {
    const fs::path base = dir_ / c.name;
    LoggerSession session;
    SetupLogger(session, base, true, 2);
    // The session never creates the error file, so the test puts it there itself.
    if (c.content != nullptr) WriteFile(dir_ / (std::string(c.name) + ".err"), c.content);
    // Must follow SetupLogger, which resets the flag to false.
    session.keep_error_file = c.keep;
    session.Close();
    EXPECT_FALSE(session.active);
    EXPECT_EQ(fs::exists(dir_ / (std::string(c.name) + ".err")), c.remains) << c.name;
    session.Close();  // a second close does nothing
  }
}

// A default session is inactive, so both the explicit Close and the destructor return before they
// look at error_path, even though the file there is empty.
TEST_F(LoggerSessionTest, InactiveSessionTouchesNoFile) {
  WriteFile(dir_ / "x.err", "");
  {
    LoggerSession session;
    session.error_path = dir_ / "x.err";
    session.Close();
  }
  EXPECT_TRUE(fs::exists(dir_ / "x.err"));
}

TEST_F(LoggerSessionTest, LogThatCannotBeOpenedLeavesAConsoleLoggerAndOneWarning) {
  // A folder in the log file's place makes the open fail, while creating the parent folder still
  // succeeds.
  fs::create_directory(dir_ / "job.log");
  const struct {
    fs::path base;
    const char* reason;
  } cases[] = {
      {dir_ / "job", "Is a directory"},
      // One byte over the file-name limit once ".log" is added.
      {dir_ / std::string(252, 'x'), "File name too long"},
  };
  for (const auto& c : cases) {
    LoggerSession session;
    ::testing::internal::CaptureStdout();
    SetupLogger(session, c.base, true, 2);
    // The null check lets a missing logger reach the assertion below, which prints the captured
    // output, instead of crashing during the capture.
    if (session.logger) session.logger->Log(LogLevel::info, nullptr, "still logging");
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_NE(session.logger, nullptr) << out;
    EXPECT_TRUE(session.active);
    EXPECT_EQ(out, "[WARN ] Unable to open log file " + session.log_path.string() + " (" + c.reason +
                       "); this run's lines go to the console only.\nstill logging\n");
  }
  EXPECT_TRUE(fs::is_empty(dir_ / "job.log")) << "the folder stays as it was";
}

TEST_F(LoggerSessionTest, FailedFolderCreationLeavesNoLogger) {
  // A regular file where the parent folder should be makes create_directories throw. That happens
  // before the logger is created and active is set.
  WriteFile(dir_ / "blocker", "a file where a folder should be");
  fs::path err = dir_ / "blocker" / "run.err";
  {
    LoggerSession session;
    EXPECT_THROW(SetupLogger(session, dir_ / "blocker" / "run", true, 2), fs::filesystem_error);
    EXPECT_EQ(session.logger, nullptr);
    EXPECT_FALSE(session.active);
  }
  EXPECT_FALSE(fs::exists(err));
}

}  // namespace
}  // namespace inversion
