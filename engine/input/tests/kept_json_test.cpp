#include "engine/input/kept_json.h"

#include <gtest/gtest.h>

#include "engine/input/json_document_writer.h"

namespace inversion {
namespace {

using nlohmann::json;

// Each value as a job file gives it comes back with the same document text: integers as integers, every float
// to the bit (whether single precision holds it or not), strings and key order unchanged.
TEST(KeptJson, GivesBackTheValueAsRead) {
  const char* texts[] = {
      R"({"b": 1, "a": [0, -1, 18446744073709551615, -9223372036854775808, 999, 999.0, 0]})",
      R"([0.1, -0.0, 0.0, 0.5, 1.0, 60.0, 16777217.0, 0.03, 4.5e5, 1e-300, 5e-324, 1.401298464324817e-45,
          1e-45, 3.4028234663852886e38, 3.4028235677973366e38, 1.7976931348623157e308, -2.5e-7])",
      R"({"Extra": {"a": [1, 2.0]}, "": {}, "List": [], "Name": "Ωμ \"q\" \\ \n \u0001", "On": true,
          "Off": false, "None": null, "Nested": [[{"z": [null, -0.0]}]], "B": "upper before lower"})",
      R"("text")",
      R"(-7)",
      R"(2.0)",
  };
  for (const char* text : texts) {
    const json value = json::parse(text);
    const KeptJson kept = KeepJson(value);
    EXPECT_EQ(WriteJsonDocument(KeptJsonValue(kept), 1), WriteJsonDocument(value, 1)) << text;
    EXPECT_EQ(KeptJsonValue(kept), value) << text;
  }
}

TEST(KeptJson, NullKeepsNothing) {
  EXPECT_TRUE(KeepJson(nullptr).cbor.empty());
  EXPECT_TRUE(KeptJsonValue(KeptJson{}).is_null());
  EXPECT_EQ(KeptJsonValue(KeepJson(json::object())), json::object());
}

}  // namespace
}  // namespace inversion
