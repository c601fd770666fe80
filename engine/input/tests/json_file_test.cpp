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

std::string ErrorOf(const std::string& text) {
  try {
    ParseJsonText(text, "input");
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(JsonText, NestingIsBoundedBeforeTheDocumentIsBuilt) {
  EXPECT_EQ(ParseJsonText(Nested(kMaxJsonNesting), "input").dump(), Nested(kMaxJsonNesting));
  EXPECT_EQ(ErrorOf(Nested(kMaxJsonNesting + 1)),
            "The input file is nested too deep (more than 256 levels of arrays and objects) at line 1.");
  EXPECT_THAT(ErrorOf("{\"a\":\n\n" + Nested(100000) + "}"), HasSubstr("at line 3."));
  // Brackets inside strings and comments are not nesting; the line count sees the lines they hold.
  const std::string quiet = "{\"s\": \"" + std::string(1000, '[') + "\\\"[\", // [[[[\n /* [[[\n[[[ */ \"t\": 1}";
  EXPECT_EQ(ParseJsonText(quiet, "input").at("t"), 1);
  EXPECT_THAT(ErrorOf("/* a\nb */ \"x\\\"\" \n" + Nested(300)), HasSubstr("at line 3."));
  EXPECT_THROW(ParseJsonText("{\"N_Layer\": }", "input"), nlohmann::json::parse_error);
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
