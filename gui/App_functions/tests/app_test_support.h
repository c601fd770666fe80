// Helpers of the GUI core tests: scratch folders, whole-file I/O, a small
// system file text, stdout capture and dropping root in a child.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "launcher/tests/run_program.h"
#include "wqb_reader/file_readers/protocol/tests/test_support.h"

namespace quarvel::testing {

using quarvel_test::ReadWholeFile;
using quarvel_test::ScratchFolder;
using quarvel_test::WriteWholeFile;
using wqb::protocol::testing_support::kCompleteSystem;
using wqb::protocol::testing_support::replace_line;

// Sets (or unsets, with nullopt) an environment variable for the scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// In a child process of a test run as root: goes on as the user nobody, who
// may not override file permissions; ends the child with status 2 when it
// cannot.
inline void BecomeNobody() {
  if (::setgid(65534) != 0 || ::setuid(65534) != 0) std::_Exit(2);
}

// Standard output of `action`; the capture also ends when it throws.
template <class Action>
std::string StdoutOf(Action&& action) {
  struct Capture {
    Capture() { ::testing::internal::CaptureStdout(); }
    ~Capture() {
      if (!done) ::testing::internal::GetCapturedStdout();
    }
    bool done = false;
  } capture;
  action();
  capture.done = true;
  return ::testing::internal::GetCapturedStdout();
}

}  // namespace quarvel::testing
