#include "gui/App_functions/orvex_output.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "gui/App_functions/tests/app_test_support.h"

namespace quarvel {
namespace {

using testing::ScratchFolder;
using testing::WriteWholeFile;

OrvexOutput ReadText(const std::string& text) {
  ScratchFolder dir;
  WriteWholeFile(dir / "r_output.json", text);
  return ReadOrvexOutput(dir / "r_output.json");
}

TEST(OrvexOutput, ReadsTheFirstPositionOnly) {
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

TEST(OrvexOutput, MissingDoiIsZeroAndMissingKeysFail) {
  for (const char* doi : {"", R"("DOI": null,)"}) {
    const OrvexOutput r = ReadText(std::string(R"({"Inversion_Result": {"Model_position": [{)") + doi +
                                   R"("Model_result": {"Res": [1, 2], "Thk": [3]}, "DataFit": 2, "DataSet": []}]}})");
    EXPECT_EQ(r.DOI, 0.0);
    EXPECT_TRUE(r.dBdt_Fwr.empty());
  }
  try {
    ReadText(R"({"Model_position": []})");  // the minimal layout
    FAIL();
  } catch (const nlohmann::json::out_of_range& e) {
    EXPECT_NE(std::string(e.what()).find("Inversion_Result"), std::string::npos);
  }
  EXPECT_THROW(ReadText(R"({"Inversion_Result": {"Model_position": []}})"), nlohmann::json::out_of_range);
  EXPECT_THROW(ReadText("{"), nlohmann::json::parse_error);
  EXPECT_THROW(ReadOrvexOutput("/nonexistent/r_output.json"), std::runtime_error);
}

}  // namespace
}  // namespace quarvel
