// Requests through an in-process server: envelopes, the session, the position result and ModelInversion.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/input/settings_reader.h"
#include "engine/ipc/ipc_replies.h"
#include "engine/ipc/ipc_run.h"
#include "engine/ipc/tests/ipc_fixture.h"
#include "launcher/tests/run_program.h"

namespace inversion {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A server on the quick settings with a logger writing to a log file of its own.
class Requests : public ::testing::Test {
 protected:
  // The process id in the folder name keeps test processes running side by side apart. Tests
  // within one process reuse the path, which works because the destructor removes the folder each
  // time. The folder has to exist before the log file can be opened in it.
  Requests()
      : dir_(fs::temp_directory_path() / ("ipc-requests-" + std::to_string(::getpid()))),
        logger_("OrvexInversion", LogLevel::info),
        server_(ReadSettingsFile(testing::QuickSettingsDocument(), "Orvex_settings.json"),
                testing::QuickSettingsDocument(), &logger_, false, {}) {
    fs::create_directories(dir_);
    logger_.OpenLogFile((dir_ / "ipc.log").string());
  }
  // The error_code overload keeps a failed removal from throwing out of a destructor. logger_ is
  // destroyed only after this body, so its file may still be open when it is unlinked, which POSIX
  // allows.
  ~Requests() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Serialising first sends the request through the same text entry point as raw requests, parsing
  // included.
  std::string Send(const json& request) { return ProcessIpcRequest(server_, request.dump()); }
  // The reply parsed; its "result" parsed once more when it is JSON text.
  json Call(const std::string& method, const json& params) {
    // The id is fixed at 1, so tests that check ids use Send or ProcessIpcRequest instead.
    const json reply = json::parse(Send({{"id", 1}, {"method", method}, {"params", params}}));
    // An error reply becomes an exception carrying only its message; a test that needs the code or
    // the "data" member must look at the raw reply.
    if (reply.contains("error")) throw std::runtime_error(reply["error"]["message"].get<std::string>());
    const json& result = reply["result"];
    // Reset's null and Status's false are not strings and come back unchanged.
    return result.is_string() ? json::parse(result.get<std::string>()) : result;
  }
  // Reads the file while logger_ still exists, so it shows only what has been written out by then.
  std::string Log() const { return quarvel_test::ReadWholeFile(dir_ / "ipc.log"); }

  fs::path dir_;
  // Must stay declared before server_, which is constructed with its address: members are built in
  // this order and destroyed in reverse, so the logger outlives the server.
  SimpleLogger logger_;
  IpcServer server_;
};

TEST(IpcReplies, EnvelopesInKeyOrderAndValidUtf8) {
  // The keys come out alphabetically because nlohmann's default json object is a sorted map, which
  // is what makes comparing whole strings possible.
  EXPECT_EQ(MakeIpcSuccessReply(7, false), R"({"id":7,"jsonrpc":"2.0","result":false})");
  EXPECT_EQ(MakeIpcErrorReply(nullptr, "bad"),
            R"({"error":{"code":-32603,"message":"bad"},"id":null,"jsonrpc":"2.0"})");
  // The typed form repeats the message inside "data" beside the type, so a reader of the plain
  // "message" still finds it.
  EXPECT_EQ(MakeIpcTypedErrorReply("a", "ValueError", "few"),
            R"({"error":{"code":-32603,"data":{"message":"few","type":"ValueError"},"message":"few"},)"
            R"("id":"a","jsonrpc":"2.0"})");
  // A stray byte and a cut-off sequence each become U+FFFD; valid multi-byte text stays as it is.
  EXPECT_EQ(MakeIpcErrorReply(1, "x\xff y\xc3 \xc3\xa9"),
            "{\"error\":{\"code\":-32603,\"message\":\"x\xef\xbf\xbd y\xef\xbf\xbd \xc3\xa9\"},\"id\":1,"
            "\"jsonrpc\":\"2.0\"}");
}

TEST_F(Requests, EnvelopeOfEachRequestKind) {
  struct Case {
    const char* name;
    std::string request;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {"status", R"({"jsonrpc": "2.0", "method": "Status", "id": 7})", R"({"id":7,"jsonrpc":"2.0","result":false})"},
      {"string id", R"({"method":"Status","id":"abc"})", R"({"id":"abc","jsonrpc":"2.0","result":false})"},
      {"object id", R"({"method":"Status","id":{"k":[1.5]}})", R"({"id":{"k":[1.5]},"jsonrpc":"2.0","result":false})"},
      {"no id", R"({"method":"Status"})", R"({"id":null,"jsonrpc":"2.0","result":false})"},
      {"case matters", R"({"method":"status","id":2})",
       R"({"error":{"code":-32603,"message":"Unknown method: status"},"id":2,"jsonrpc":"2.0"})"},
      {"no method", R"({"id":2})", R"({"error":{"code":-32603,"message":"Unknown method: "},"id":2,"jsonrpc":"2.0"})"},
      {"not an object", R"([1])",
       R"({"error":{"code":-32603,"message":"Request is not a JSON object"},"id":null,"jsonrpc":"2.0"})"},
  };
  // One server answers every case, so none of these requests may leave state behind that changes a
  // later reply.
  for (const Case& c : cases) EXPECT_EQ(ProcessIpcRequest(server_, c.request), c.reply) << c.name;

  // Parsed and checked in parts, since the rest of the message is the JSON library's own wording.
  const json parse_error = json::parse(ProcessIpcRequest(server_, R"({"a":})"));
  // The id is read from the parsed request, so text that does not parse can only be answered with
  // null.
  EXPECT_EQ(parse_error["id"], nullptr);
  EXPECT_EQ(parse_error["error"]["code"], -32603);
  EXPECT_FALSE(parse_error["error"].contains("data"));
  EXPECT_THAT(parse_error["error"]["message"].get<std::string>(), StartsWith("[json.exception.parse_error.101]"));

  // Here the JSON is sound and only "method" has the wrong type, so the id is known and comes back
  // with the error.
  const json type_error = json::parse(ProcessIpcRequest(server_, R"({"method":5,"id":4})"));
  EXPECT_EQ(type_error["id"], 4);
  EXPECT_THAT(type_error["error"]["message"].get<std::string>(), HasSubstr("type must be string"));

  // The parse error quotes the bad bytes; the reply is still valid UTF-8.
  const std::string bad = ProcessIpcRequest(server_, "{\"method\":\"Sta\xfftus\",\"id\":9}");
  // This parse is itself the UTF-8 check: the library rejects invalid bytes in strings, so a raw
  // 0xff in the reply would throw here.
  const json reply = json::parse(bad);
  // The request text does contain id 9, but parsing failed, so it is not used.
  EXPECT_EQ(reply["id"], nullptr);
  EXPECT_THAT(reply["error"]["message"].get<std::string>(), HasSubstr("\xef\xbf\xbd"));
}

// A number no double holds, in the request or in the JSON text of a parameter, is an error reply that names
// where it stands; the session is left as it was.
TEST_F(Requests, ANumberNoDoubleHoldsIsRefusedWithItsPosition) {
  // The column is 1-based and points at the first digit of the number. In {"N_Layer": 1e400} the
  // brace is column 1, the key fills 2 to 10, the colon is 11 and the space 12, which gives 13.
  // For a parameter sent as text, counting starts anew inside that text.
  const auto refusal = [](const std::string& what, const std::string& at) {
    return "The " + what + " holds the number 1e400 at line 1, column " + at +
           ", which is beyond the range of a double (about 1.8e308).";
  };
  const struct {
    std::string request;
    // Null when the request itself cannot be read; 4 when the outer request parsed and only the
    // text inside its parameter failed.
    json id;
    std::string message;
  } cases[] = {
      {R"({"id": 3, "method": "Reset", "params": [{"N_Layer": 1e400}]})", nullptr, refusal("request", "53")},
      {R"({"id": 4, "method": "Reset", "params": {"Model": "{\"N_Layer\": 1e400}"}})", 4,
       refusal("Model parameter", "13")},
  };
  for (const auto& c : cases) {
    const json expected = {{"error", {{"code", -32603}, {"message", c.message}}}, {"id", c.id}, {"jsonrpc", "2.0"}};
    EXPECT_EQ(json::parse(ProcessIpcRequest(server_, c.request)), expected) << c.request;
  }
  // Both cases were Reset requests, so a refusal that came too late would have left a session
  // behind.
  EXPECT_FALSE(server_.session_ready);
}

TEST_F(Requests, StopClearsRunningOnly) {
  EXPECT_EQ(ProcessIpcRequest(server_, R"({"method":"Stop","id":3})"), R"({"id":3,"jsonrpc":"2.0","result":null})");
  EXPECT_FALSE(server_.running);
  // Requests are still answered after running is cleared. The loopback test relies on this when a
  // Status follows Stop in the same write.
  EXPECT_EQ(ProcessIpcRequest(server_, R"({"method":"Status","id":8})"), R"({"id":8,"jsonrpc":"2.0","result":false})");
}

TEST_F(Requests, SessionStoresPositionsAndInvertsThemAll) {
  // The inner catch checks the message and rethrows, so EXPECT_THROW still sees the exception;
  // without the rethrow the test would fail.
  EXPECT_THROW(
      {
        try {
          Call("AddModelPosition", json::array({testing::SoundingPosition()}));
        } catch (const std::exception& e) {
          EXPECT_STREQ(e.what(), "Reset must be called before AddModelPosition");
          throw;
        }
      },
      std::runtime_error);
  // The refusal comes before the position is stored.
  EXPECT_TRUE(server_.session_model.Model_position.empty());

  // "Model" by position, by name and as JSON text all set the same session.
  json model = testing::SoundingJob();
  // Emptied so that the position counts below start from zero.
  model["Model_position"] = json::array();
  for (const json& params : {json::array({model}), json{{"Model", model}}, json{{"Model", model.dump()}}}) {
    EXPECT_EQ(Call("Reset", params), nullptr) << params.dump().substr(0, 40);
    EXPECT_TRUE(server_.session_ready);
    EXPECT_EQ(server_.session_model.N_Layer, 6);
  }

  const json first = Call("AddModelPosition", json::array({testing::SoundingPosition()}));
  // One position after three Resets: each Reset replaces the session instead of adding to it.
  EXPECT_EQ(server_.session_model.N_Model_position, 1);
  std::vector<std::string> keys;
  for (const auto& [key, value] : first.items()) keys.push_back(key);
  // The full sorted list is compared, so an added key fails the test just as a missing one does.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"EPSG", "IP_model", "Model_position", "N_Layer", "Norm_Data", "Norm_LateralCon",
                                      "Norm_PriorCon", "Norm_Total", "Norm_VerticalCon", "Orvex_Settings",
                                      "ParTypes_InUse", "RxTxDist_inv", "Smooth_model", "TxHeight_inv"}));
  EXPECT_EQ(first["ParTypes_InUse"], json::array({0}));
  // The settings come back as the document given to the server's constructor.
  EXPECT_EQ(first["Orvex_Settings"], testing::QuickSettingsDocument());
  EXPECT_GT(first["Norm_Data"].get<double>(), 0.0);
  ASSERT_EQ(first["Model_position"].size(), 1u);

  json moved = testing::SoundingPosition();
  moved["XYZ"] = {10.0, 0.0, 0.0};
  moved["StaNum"] = 2;
  // This time the position goes by name and as JSON text, where the first call passed an object by
  // index.
  const json second = Call("AddModelPosition", json{{"Model_position", moved.dump()}});
  EXPECT_EQ(server_.session_model.N_Model_position, 2);
  // Each reply covers the whole session, not just the position added last.
  ASSERT_EQ(second["Model_position"].size(), 2u);
  EXPECT_EQ(second["Model_position"][1]["StationNumber"], 2);
  EXPECT_EQ(second["Model_position"][1]["LocationXYZ"], json::array({10.0, 0.0, 0.0}));
}

TEST_F(Requests, FailedInversionKeepsThePositionAndStatusFalse) {
  json model = testing::SoundingJob();
  model["Model_position"] = json::array();
  Call("Reset", json::array({model}));
  json bad = testing::SoundingPosition();
  bad["Model_start"]["Res"] = {50.0, 50.0};  // two resistivities for six layers: the job refuses it
  EXPECT_THROW(Call("AddModelPosition", json::array({bad})), std::runtime_error);
  // The position is stored before the inversion runs and a failure does not take it back out, so a
  // client that corrects it and sends it again adds a second one.
  EXPECT_EQ(server_.session_model.Model_position.size(), 1u);
  // The failure must not leave the server reporting an inversion in progress.
  EXPECT_EQ(Call("Status", json::array()), false);
}

// Both inversion roads refuse a position the job-file check refuses, with its sentence, before any solve.
TEST_F(Requests, BadPositionIsRefusedByTheJobCheck) {
  json model = testing::SoundingJob();
  model["Model_position"] = json::array();
  Call("Reset", json::array({model}));
  json bad = testing::SoundingPosition();
  // Only the third of the six resistivities is bad, so the check has to look at every layer. The
  // count is right, unlike in the test above, so only the value can cause the refusal.
  bad["Model_start"]["Res"][2] = -50.0;
  const std::string refusal = "Model position 0: every 'Model_start' resistivity 'Res' must be finite and > 0.";
  const std::string expected = R"({"error":{"code":-32603,"message":")" + refusal + R"("},"id":7,"jsonrpc":"2.0"})";
  // Both requests use id 7 so that one expected string serves for both; the refusal carries no
  // "data" member on either road.
  EXPECT_EQ(Send({{"id", 7}, {"method", "AddModelPosition"}, {"params", json::array({bad})}}), expected);
  EXPECT_EQ(Send({{"id", 7}, {"method", "ModelInversion"}, {"params", testing::ModelInversionParams(bad, 6, 3)}}),
            expected);
  // A refused request must leave this flag clear.
  EXPECT_FALSE(server_.inversion_running);
}

TEST(BuildIpcInversionResult, RoundsAsTheClientExpects) {
  ModelPositionRecord position;
  position.XYZ = {1.5, 2.0, 3.0};
  position.LineNum = 4;
  position.StaNum = 5;
  position.DataFit = 1.23456;
  position.DOI = 123.456;
  position.Model_start.Thk = {1.004, 2.004};
  InversionModel model;
  model.res = {10.004, 99.995};
  // DataFit and Res are rounded to two decimals (1.23456 to 1.23, 99.995 to 100.0) while DOI keeps
  // its digits. With no thicknesses in the model, those of Model_start are used. Dep is the
  // running sum of the unrounded thicknesses, 1.004 and then 1.004 + 2.004 = 3.008, whereas Thk
  // shows 1.0 and 2.0. TxHeight and RxTxDist are left out until the model has them.
  EXPECT_EQ(BuildIpcInversionResult(position, model).dump(),
            R"({"DOI":123.456,"DataFit":1.23,"LineNumber":4,"LocationXYZ":[1.5,2.0,3.0],)"
            R"("Model_result":{"Dep":[1.004,3.008],"Res":[10.0,100.0],"Thk":[1.0,2.0]},"StationNumber":5})");
  // The model's own thicknesses now take precedence over the start ones: one value, so one depth.
  model.thk = {3.333};
  model.tx_height = 30.126;
  model.rxtx_dist = 0.004;
  const json result = BuildIpcInversionResult(position, model)["Model_result"];
  EXPECT_EQ(result["Thk"], json::array({3.33}));
  EXPECT_EQ(result["Dep"], json::array({3.333}));
  EXPECT_EQ(result["TxHeight"], 30.13);
  // A value that rounds to zero is still written, not treated as absent.
  EXPECT_EQ(result["RxTxDist"], 0.0);
}

TEST_F(Requests, ModelInversionInvertsOneSoundingApartFromTheSession) {
  const json position = testing::SoundingPosition();
  // No Reset comes first: unlike AddModelPosition, this method needs no session.
  const json result = Call("ModelInversion", testing::ModelInversionParams(position.dump(), 6, 3));
  std::vector<std::string> keys;
  for (const auto& [key, value] : result.items()) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"DOI", "DataFit", "LineNumber", "LocationXYZ", "Model_result", "StationNumber"}));
  EXPECT_EQ(result["Model_result"]["Res"].size(), 6u);
  // A smooth model reports its start thicknesses, rounded.
  for (size_t i = 0; i < 5; ++i) {
    const double thk = position["Model_start"]["Thk"][i].get<double>();
    // Multiplying by 0.01 matters here, because dividing by 100 can differ in the last bit and
    // EXPECT_EQ compares doubles exactly.
    EXPECT_EQ(result["Model_result"]["Thk"][i].get<double>(), std::round(thk * 100.0) * 0.01) << i;
  }
  EXPECT_FALSE(server_.session_ready);
  EXPECT_TRUE(server_.session_model.Model_position.empty());
}

TEST_F(Requests, ModelInversionRefusesTooFewGatesAsATypedError) {
  json position = testing::SoundingPosition();
  // A gate whose deviation exceeds std_max ends its moment, later gates included. With std_max at
  // 0.1 the low moment keeps gates 0 to 7 and the high moment none, so 8 + 0 = 8 falls short of
  // the minimum of 10.
  position["DataSet"][0]["Std_Inp"][8] = 0.5;  // cuts the low moment after 8 gates
  position["DataSet"][1]["Std_Inp"][0] = 0.5;  // and the whole high moment
  json params = testing::ModelInversionParams(position, 6, 3);
  params["std_max"] = 0.1;
  params["min_number_of_datapoints"] = 10;
  EXPECT_EQ(Send({{"id", 5}, {"method", "ModelInversion"}, {"params", params}}),
            R"({"error":{"code":-32603,"data":{"message":"Not enough data point, has 8, expect atleast 10",)"
            R"("type":"ValueError"},"message":"Not enough data point, has 8, expect atleast 10"},"id":5,)"
            R"("jsonrpc":"2.0"})");
  // The refusal is also logged, as a warning and not an error.
  EXPECT_THAT(Log(),
              HasSubstr("[WARN ] IPC ModelInversion skipped: Not enough data point, has 8, expect atleast 10\n"));
  EXPECT_FALSE(server_.inversion_running);
}

TEST_F(Requests, ModelInversionNumericParameters) {
  const json position = testing::SoundingPosition();
  const auto error_of = [&](const json& params) {
    const json reply = json::parse(Send({{"id", 1}, {"method", "ModelInversion"}, {"params", params}}));
    // Null stands for success, so callers can compare the outcome directly.
    return reply.contains("error") ? reply["error"] : json();
  };
  // A negative minimum never refuses: with every gate culled the request passes the minimum and is refused later,
  // untyped.
  json none_kept = testing::ModelInversionParams(position, 6, 3);
  none_kept["std_max"] = 0.0;
  // Zero gates kept is still more than -5, so the minimum check lets the request through.
  none_kept["min_number_of_datapoints"] = -5;
  const json culled = error_of(none_kept);
  // Only a typed error is ruled out here; the later refusal's wording is left open and printed on
  // failure.
  EXPECT_FALSE(culled.is_object() && culled.contains("data")) << culled.dump();

  struct Case {
    const char* name;
    const char* key;
    json value;
    std::string message;
    // Values outside the integer range give an error with "data"; a wrong JSON type gives the
    // library's plain message without it. The value 9223372036854775808 is 2^63, one more than a
    // signed 64-bit integer holds.
    bool typed;
  };
  const std::vector<Case> cases = {
      {"huge minimum", "min_number_of_datapoints", 1e300,
       "Parameter 'min_number_of_datapoints' = 1e+300 is out of the 64-bit integer range", true},
      {"past int64", "smoothness_n_skip", 9223372036854775808u,
       "Parameter 'smoothness_n_skip' = 9223372036854775808 is out of the 64-bit integer range", true},
      {"missing number", "std_max", nullptr, "[json.exception.type_error.302] type must be number, but is null", false},
      {"boolean number", "min_dBdt", true, "[json.exception.type_error.302] type must be number, but is boolean",
       false},
      {"string integer", "layers", "6", "[json.exception.type_error.302] type must be number, but is string", false},
  };
  for (const Case& c : cases) {
    // Each case starts from good parameters and replaces one key, so the message can only come
    // from that key.
    json params = testing::ModelInversionParams(position, 6, 3);
    params[c.key] = c.value;
    const json error = error_of(params);
    EXPECT_EQ(error["message"], c.message) << c.name;
    EXPECT_EQ(error.contains("data"), c.typed) << c.name;
  }
  // Integers may come as floats (truncated) or booleans.
  json loose = testing::ModelInversionParams(position, 6, 3);
  // 6.9 becomes 6, which still matches the six layers of the position, and true becomes 1, so the
  // inversion completes without an error.
  loose["layers"] = 6.9;
  loose["smoothness_n_skip"] = true;
  EXPECT_EQ(error_of(loose), nullptr);
}

}  // namespace
}  // namespace inversion
