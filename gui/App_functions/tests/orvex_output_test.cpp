/*
 * Checks how an engine result file becomes an OrvexOutput. Texts are written to a scratch folder
 * and read back through ReadOrvexOutput, so the file path is part of what is tested. Good results
 * show which values are taken and that the DOI may be absent; faulty ones must end in a
 * runtime_error whose sentence starts with the path and goes on with the reason.
 */
#include "gui/App_functions/orvex_output.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "gui/App_functions/tests/app_test_support.h"

namespace quarvel {
namespace {

using namespace std::string_literals;
using testing::ScratchFolder;
using testing::WriteWholeFile;

OrvexOutput ReadText(const std::string& text) {
  ScratchFolder dir;
  WriteWholeFile(dir / "r_output.json", text);
  return ReadOrvexOutput(dir / "r_output.json");
}

TEST(OrvexOutput, ReadsTheFirstPositionOnly) {
  // The second position is well formed and differs in its values, so reading or merging it would
  // show. The two datasets have unlike lengths, which must stay separate rows.
  const OrvexOutput r = ReadText(R"({"Inversion_Result": {"Model_position": [
      {"Model_result": {"Res": [10, 20.5], "Thk": [5]}, "DataFit": 0.9, "DOI": 87.5,
       "DataSet": [{"dBdt_Fwr": [3, 2, 1]}, {"dBdt_Fwr": [-1e-12]}]},
      {"Model_result": {"Res": [1, 1], "Thk": [1]}, "DataFit": 9, "DOI": 1, "DataSet": []}]}})");
  EXPECT_EQ(r.Res, (std::vector<double>{10, 20.5}));
  EXPECT_EQ(r.Thk, std::vector<double>{5});
  EXPECT_EQ(r.DataFit, 0.9);
  EXPECT_EQ(r.DOI, 87.5);
  EXPECT_EQ(r.dBdt_Fwr, (std::vector<std::vector<double>>{{3, 2, 1}, {-1e-12}}));
}

TEST(OrvexOutput, MissingOrNullDoiIsZero) {
  // The piece is spliced in at the head of the position and brings its own comma, so the empty one
  // still leaves valid JSON.
  for (const char* doi : {"", R"("DOI": null,)"}) {
    const OrvexOutput r = ReadText(std::string(R"({"Inversion_Result": {"Model_position": [{)") + doi +
                                   R"("Model_result": {"Res": [1, 2], "Thk": [3]}, "DataFit": 2, "DataSet": []}]}})");
    EXPECT_EQ(r.DOI, 0.0);
    EXPECT_TRUE(r.dBdt_Fwr.empty());
  }
}

// Every fault of a result is one sentence that names the file and the reason.
TEST(OrvexOutput, FaultyResultsFailWithASentenceNamingTheFile) {
  const std::string good_position =
      R"({"Model_result": {"Res": [1, 2], "Thk": [3]}, "DataFit": 2, "DataSet": [{"dBdt_Fwr": [1]}]})";
  // Several cases lack later keys as well, so the reason also fixes the order of the checks: the
  // fourth has no DataFit, yet the bad Res is reported. The NUL case has no Model_position either,
  // so the raw text is examined before the structure. Its s suffix matters, because without it the
  // string would end at the NUL.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"Model_position": []})", "the file has no \"Inversion_Result\"."},  // the minimal layout
      {R"({"Inversion_Result": {"Model_position": []}})", "\"Model_position\" holds no model position."},
      {R"({"Inversion_Result": []})", "\"Inversion_Result\" is not an object."},
      {R"({"Inversion_Result": {"Model_position": [{"Model_result": {"Res": "1", "Thk": []}}]}})",
       "\"Res\" is not a list of numbers."},
      {R"({"Inversion_Result": {"Model_position": [{"Model_result": {"Res": [1, null], "Thk": []}}]}})",
       "an entry of \"Res\" is not a number."},
      {R"({"Inversion_Result": {"Model_position": [{"Model_result": {"Res": [1], "Thk": []}, "DataFit": 1,
          "DataSet": [{"dBdt": [1]}]}]}})",
       "a dataset has no \"dBdt_Fwr\"."},
      {std::string(300, '[') + std::string(300, ']'),
       "it is nested deeper than 256 levels of arrays and objects at line 1."},
      {"{\"Inversion_Result\": {}}\n\0 trailing"s, "it holds a NUL byte at line 2."},
      {"{", "it is not valid JSON: "},
      {"{\"Inversion_Result\": {\"Model_position\": [{\n    \"DataFit\": 1e400}]}}",
       "it holds the number 1e400 at line 2, column 16, which is beyond the range of a double (about 1.8e308)."},
  };
  for (const auto& [text, reason] : cases) {
    ScratchFolder dir;
    WriteWholeFile(dir / "r_output.json", text);
    try {
      ReadOrvexOutput(dir / "r_output.json");
      FAIL() << text;
    } catch (const std::runtime_error& e) {
      const std::string head = "The engine result file " + (dir / "r_output.json").string() + " cannot be used: ";
      // Only the start is compared, because the reason for invalid JSON goes on with text that is
      // not fixed here.
      EXPECT_EQ(std::string(e.what()).substr(0, head.size() + reason.size()), head + reason) << text;
    }
  }
  // 256 levels are still read.
  ScratchFolder dir;
  // Deep is a key the reader takes no value from; its nesting must not stop the position beside it
  // from being read.
  WriteWholeFile(dir / "r_output.json", R"({"Inversion_Result": {"Model_position": [)" + good_position + R"(]},
      "Deep": )" + std::string(253, '[') + std::string(253, ']') +
                                            "}");
  EXPECT_EQ(ReadOrvexOutput(dir / "r_output.json").Res, (std::vector<double>{1, 2}));
  // A file that cannot be opened raises the same exception type as a faulty one.
  EXPECT_THROW(ReadOrvexOutput("/nonexistent/r_output.json"), std::runtime_error);
}

}  // namespace
}  // namespace quarvel
