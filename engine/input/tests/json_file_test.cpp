#include "engine/input/json_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace inversion {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

std::string Nested(int depth, const std::string& inside = "") {
  return std::string(depth, '[') + inside + std::string(depth, ']');
}

std::string ErrorOf(const std::string& text, JsonComments comments = JsonComments::skipped) {
  try {
    ParseJsonText(text, "input file", comments);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

const std::string kTooDeep = "The input file is nested too deep (more than 256 levels of arrays and objects) at line ";

TEST(JsonText, NestingIsBoundedBeforeTheDocumentIsBuilt) {
  EXPECT_EQ(ParseJsonText(Nested(kMaxJsonNesting), "input file").dump(), Nested(kMaxJsonNesting));
  EXPECT_EQ(ErrorOf(Nested(kMaxJsonNesting + 1)), kTooDeep + "1.");
  EXPECT_EQ(ErrorOf("{\"a\":\n\n" + Nested(100000) + "}"), kTooDeep + "3.");
  EXPECT_EQ(ErrorOf("{\"a\": [{\"b\":" + Nested(kMaxJsonNesting - 2) + "}]}"), kTooDeep + "1.");
  // Brackets inside strings and comments are not nesting; the line count sees the lines they hold.
  const std::string quiet = "{\"s\": \"" + std::string(1000, '[') + "\\\"[\", // [[[[\n /* [[[\n[[[ */ \"t\": 1}";
  EXPECT_EQ(ParseJsonText(quiet, "input file").at("t"), 1);
  EXPECT_EQ(ErrorOf("/* a\nb */ {\"x\\\"\": \n" + Nested(300) + "}"), kTooDeep + "3.");
  EXPECT_THROW(ParseJsonText("{\"N_Layer\": }", "input file"), nlohmann::json::parse_error);
}

// The parser ends a "//" comment at a carriage return as well as at a line feed: what follows is nesting.
TEST(JsonText, NestingAfterEveryCommentEndingIsCounted) {
  EXPECT_EQ(ErrorOf("// x\r" + Nested(30000)), kTooDeep + "1.");
  EXPECT_EQ(ErrorOf("// x\r\n" + Nested(30000)), kTooDeep + "2.");
}

// The parser reads a NUL byte as the end of the text, so anything behind one would be dropped unread.
TEST(JsonText, ANulByteIsRefused) {
  const std::string nul(1, '\0');
  const struct {
    std::string text;
    std::string line;
  } cases[] = {
      {"{\"a\": 1}" + nul + "{\"b\": 2}", "1"},
      {"// x" + nul + Nested(30000), "1"},
      {"{\"a\":\n 1}\n" + nul, "3"},
      {"{\"a\": \"x" + nul + "\"}", "1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ErrorOf(c.text), "The input file holds a NUL byte at line " + c.line + "; JSON text cannot contain one.");
  }
  // An escaped NUL inside a string is JSON text like any other.
  EXPECT_EQ(ParseJsonText(R"({"a": "x\u0000y"})", "input file").at("a").get<std::string>(), std::string("x\0y", 3));
}

// The library's own overflow message names neither line nor column; the position is where the number starts.
TEST(JsonText, ANumberNoDoubleHoldsNamesItsLineAndColumn) {
  const auto message = [](const std::string& number, const std::string& at) {
    return "The input file holds the number " + number + " at line " + at +
           ", which is beyond the range of a double (about 1.8e308).";
  };
  const std::string digits(400, '9');
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"1e400", message("1e400", "1, column 1")},
      {"{\"a\": 1,\n  \"b\": [2, -1.5e999]}", message("-1.5e999", "2, column 12")},
      // The line feed right behind the number is not yet its line.
      {"// 1e400\n/* x\n */ [\n1E+309\n]", message("1E+309", "4, column 1")},
      {"[" + digits + "]", message(digits.substr(0, 32) + "...", "1, column 2")},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorOf(c.text), c.message) << c.text.substr(0, 40);
  // Within range, and below it (a number that rounds to zero), numbers read as before.
  EXPECT_EQ(ParseJsonText("[1.7e308, 1e-400, " + std::string(30, '9') + "]", "input file").size(), 3u);
}

TEST(JsonText, RequestsAreReadWithoutComments) {
  EXPECT_EQ(ParseJsonText(R"({"id": 1})", "request", JsonComments::refused).at("id"), 1);
  EXPECT_THROW(ParseJsonText("{\"id\": 1} // x", "request", JsonComments::refused), nlohmann::json::parse_error);
  EXPECT_EQ(ErrorOf(Nested(kMaxJsonNesting + 1), JsonComments::refused), kTooDeep + "1.");
}

TEST(JsonFile, OnlyRegularFilesAreRead) {
  const fs::path dir = fs::temp_directory_path() / ("json_file_test_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ofstream(dir / "job.json") << "// comment\n{\"a\": [1, 2]}";
  EXPECT_EQ(ReadJsonFile(dir / "job.json", "input").at("a").size(), 2u);
  ASSERT_EQ(::mkfifo((dir / "pipe.json").c_str(), 0600), 0);
  std::ofstream(dir / "big.json").close();
  fs::resize_file(dir / "big.json", kMaxJsonFileSize + 1);
  const struct {
    fs::path path;
    std::string reason;
  } cases[] = {
      {dir / "pipe.json", "(it is not a regular file)."},
      {dir, "(it is a folder)."},
      {dir / "absent.json", "(No such file or directory)."},
      {dir / "big.json", "(it is larger than 512 MiB)."},
  };
  for (const auto& c : cases) {
    try {
      ReadJsonFile(c.path, "settings");
      ADD_FAILURE() << c.path;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "Unable to open settings file: " + c.path.string() + " " + c.reason);
    }
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace inversion
