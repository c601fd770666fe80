// The IPC mode through the real launcher on the loopback port: exact reply bytes, framing over the wire, the
// session across connections, limits, too deep JSON text, start-up failures and dumps. Every test ends its server
// (Stop, or kill).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>

#include <nlohmann/json.hpp>

#include "engine/input/json_file.h"
#include "engine/ipc/tests/ipc_client.h"
#include "engine/ipc/tests/ipc_fixture.h"

namespace inversion {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using quarvel_test::ReadWholeFile;
using quarvel_test::ScratchFolder;
using quarvel_test::WriteWholeFile;
using ::testing::HasSubstr;
using testing::IpcClient;
using testing::ServerProcess;

const std::string kStatus7 = R"({"id":7,"jsonrpc":"2.0","result":false})";

std::string Nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

class Loopback : public ::testing::Test {
 protected:
  Loopback() { WriteWholeFile(dir_ / "settings.json", testing::QuickSettingsDocument().dump(2)); }
  // The launcher in IPC mode with the scratch settings; the job path is ignored in this mode.
  void Start(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--ipc", "ignored.json", (dir_ / "settings.json").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    server_.emplace(args, dir_.path());
  }
  // Sends Stop on a new connection and returns the exit code.
  int Stop() {
    {
      IpcClient client;
      EXPECT_EQ(client.Call(R"({"method":"Stop","id":3})"), R"({"id":3,"jsonrpc":"2.0","result":null})");
      EXPECT_TRUE(client.Closed());
    }
    return server_->Wait();
  }
  std::string Log() const { return ReadWholeFile(dir_ / "Orvex_IPC.log"); }

  testing::PortLock port_;  // first in, last out: held while any server of the test lives
  ScratchFolder dir_;
  std::optional<ServerProcess> server_;
};

TEST_F(Loopback, ExactRepliesAndFramingOverTheWire) {
  Start();
  IpcClient client;
  EXPECT_EQ(client.Call(R"({"jsonrpc": "2.0", "method": "Status", "id": 7})"), kStatus7);

  // Two requests in one write: two replies back to back, nothing between them.
  const std::string status8 = R"({"id":8,"jsonrpc":"2.0","result":false})";
  ASSERT_TRUE(client.Send(R"({"method":"Status","id":7}{"method":"Status","id":8})"));
  EXPECT_EQ(client.ReadBytes(kStatus7.size() + status8.size()), kStatus7 + status8);

  // A request split over many chunks is answered once its closing brace arrives.
  for (char c : std::string(R"({"method":"Status",  "id":7})")) {
    ASSERT_TRUE(client.Send(std::string(1, c)));
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  EXPECT_EQ(client.Reply(), kStatus7);

  // A frame that does not parse gets the parse-error envelope with id null; the connection stays usable.
  const json parse_error = json::parse(client.Call(R"({"a":})"));
  EXPECT_EQ(parse_error["id"], nullptr);
  EXPECT_EQ(parse_error["error"]["code"], -32603);
  EXPECT_THAT(parse_error["error"]["message"].get<std::string>(), HasSubstr("parse error"));
  EXPECT_EQ(client.Call(R"({"method":"Status","id":7})"), kStatus7);

  // A stray '}' and line ends before a request are dropped; braces in strings do not frame.
  EXPECT_EQ(client.Call("}\r\n"
                        R"({"method":"Status","id":7})"),
            kStatus7);
  EXPECT_EQ(client.Call(R"({"method":"Status","id":"}{\"}"})"), R"({"id":"}{\"}","jsonrpc":"2.0","result":false})");

  // Invalid UTF-8 in a request: the error text quotes the bytes, the reply is valid UTF-8 all the same.
  const std::string bad = client.Call("{\"method\":\"\xc3\x28\",\"id\":1}");
  EXPECT_NO_THROW(json::parse(bad)) << bad;
  EXPECT_EQ(client.Call(R"({"method":"Status","id":7})"), kStatus7);

  // Requests already received when Stop is served are still answered, then the connection and server end.
  ASSERT_TRUE(client.Send(R"({"method":"Stop","id":3}{"method":"Status","id":7})"));
  EXPECT_EQ(client.Reply(), R"({"id":3,"jsonrpc":"2.0","result":null})");
  EXPECT_EQ(client.Reply(), kStatus7);
  EXPECT_TRUE(client.Closed());
  EXPECT_EQ(server_->Wait(), 0);

  const std::string log = Log();
  EXPECT_THAT(log, HasSubstr("Interprocess running"));
  EXPECT_THAT(log, HasSubstr("Listening on 127.0.0.1:65432\n"));
  EXPECT_THAT(log, HasSubstr("use_laplace_forward: 0\n"));
  EXPECT_THAT(log, HasSubstr("Tirn connected\n"));
  EXPECT_THAT(log, HasSubstr("Client disconnected\n"));
}

TEST_F(Loopback, OverCapRequestClosesOnlyItsConnection) {
  Start();
  {
    IpcClient client;
    // One byte over the cap of an unfinished request: the error reply, then the server closes.
    ASSERT_TRUE(client.Send("{" + std::string(kMaxIpcRequestBytes, ' ')));
    EXPECT_EQ(client.Reply(), R"({"error":{"code":-32603,"message":"Request too large"},"id":null,"jsonrpc":"2.0"})");
    EXPECT_TRUE(client.Closed());
  }
  {
    IpcClient client;
    EXPECT_EQ(client.Call(R"({"method":"Status","id":7})"), kStatus7);
  }
  EXPECT_EQ(Stop(), 0);
}

TEST_F(Loopback, SessionSurvivesReconnectAndHalfRequests) {
  Start();
  json model = testing::SoundingJob();
  model["Model_position"] = json::array();
  {
    IpcClient client;
    EXPECT_EQ(client.Call(json{{"id", 1}, {"method", "Reset"}, {"params", json::array({model})}}.dump()),
              R"({"id":1,"jsonrpc":"2.0","result":null})");
    ASSERT_TRUE(client.Send(R"({"method":"Stop")"));  // lost with the connection
  }
  {
    IpcClient client;
    const json reply = json::parse(client.Call(
        json{{"id", 2}, {"method", "AddModelPosition"}, {"params", json::array({testing::SoundingPosition()})}}
            .dump()));
    ASSERT_TRUE(reply.contains("result")) << reply.dump();
    EXPECT_EQ(json::parse(reply["result"].get<std::string>())["Model_position"].size(), 1u);
  }
  EXPECT_EQ(Stop(), 0);
  const std::string log = Log();
  size_t connections = 0;
  for (size_t at = log.find("Tirn connected"); at != std::string::npos; at = log.find("Tirn connected", at + 1)) {
    ++connections;
  }
  EXPECT_EQ(connections, 3u);
}

TEST_F(Loopback, NeitherAGoneClientNorAClosedOutputEndsTheServer) {
  server_.emplace(std::vector<std::string>{"--ipc", "ignored.json", (dir_ / "settings.json").string()}, dir_.path(),
                  /*closed_stdout=*/true);
  {
    IpcClient client;  // leaves with replies unread
    ASSERT_TRUE(client.Send(std::string(200, '}') + R"({"method":"Status","id":7})"));
  }
  {
    IpcClient client;
    EXPECT_EQ(client.Call(R"({"method":"Status","id":7})"), kStatus7);
  }
  EXPECT_EQ(Stop(), 0);
  EXPECT_THAT(Log(), HasSubstr("Client disconnected\n"));
}

TEST_F(Loopback, TakenPortFailsStartUp) {
  const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  ::setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(testing::kIpcTestPort);
  ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  ASSERT_EQ(::bind(holder, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  Start();
  const int code = server_->Wait();
  ::close(holder);
  EXPECT_EQ(code, 1);
  EXPECT_THAT(server_->Err(), HasSubstr("Failed to bind server socket (is another IPC already running?)"));
  EXPECT_FALSE(fs::exists(dir_ / "Orvex_IPC.log")) << "a server without the port writes no log";
}

// A second server started beside a running one fails on the port before it opens any file, so the first
// server's log goes on as it was (truncating it would leave the first writing behind a run of NUL bytes).
TEST_F(Loopback, ASecondServerLeavesTheFirstServersLogAlone) {
  Start();
  {
    IpcClient client;
    EXPECT_EQ(client.Call(R"({"method":"Status","id":7})"), kStatus7);
  }
  const std::string before = Log();
  ASSERT_THAT(before, HasSubstr("Tirn connected\n"));
  fs::create_directory(dir_ / "second");
  ServerProcess second({"--ipc", "ignored.json", (dir_ / "settings.json").string()}, dir_ / "second");
  EXPECT_EQ(second.Wait(), 1);
  EXPECT_THAT(second.Err(), HasSubstr("Failed to bind server socket"));
  {
    IpcClient client;
    EXPECT_EQ(client.Call(R"({"method":"Status","id":7})"), kStatus7);
  }
  EXPECT_EQ(Stop(), 0);
  const std::string log = Log();
  EXPECT_THAT(log, ::testing::StartsWith(before));
  EXPECT_EQ(log.find('\0'), std::string::npos);
  EXPECT_THAT(log.substr(before.size()), HasSubstr("Tirn connected\n"));
}

// Settings are read through the batch run's reader (regular file, size cap, depth cap): nothing that cannot be read
// stops the start-up for ever or reaches the first inversion. Each failure comes before the port is taken or the
// log opened.
TEST_F(Loopback, BadSettingsFailStartUp) {
  ASSERT_EQ(::mkfifo((dir_ / "pipe.json").c_str(), 0600), 0);
  json deep = testing::QuickSettingsDocument();
  deep["Deep"] = json::parse(Nested(300));
  WriteWholeFile(dir_ / "deep.json", deep.dump());
  WriteWholeFile(dir_ / "big.json", "");
  fs::resize_file(dir_ / "big.json", kMaxJsonFileSize + 1);  // sparse: refused before a byte is read
  const struct {
    std::string name;
    std::string message;
  } cases[] = {
      {"none.json", "Unable to open settings file: " + (dir_ / "none.json").string() + " (No such file or directory)."},
      {"pipe.json", "Unable to open settings file: " + (dir_ / "pipe.json").string() + " (it is not a regular file)."},
      {"big.json", "Unable to open settings file: " + (dir_ / "big.json").string() + " (it is larger than 512 MiB)."},
      {"deep.json", "The settings file is nested too deep (more than 256 levels of arrays and objects) at line 1."},
  };
  for (const auto& c : cases) {
    server_.emplace(std::vector<std::string>{"--ipc", "ignored.json", (dir_ / c.name).string()}, dir_.path());
    EXPECT_EQ(server_->Wait(), 1) << c.name;
    EXPECT_THAT(server_->Err(), HasSubstr(c.message)) << c.name;
    EXPECT_FALSE(fs::exists(dir_ / "Orvex_IPC.log")) << c.name;
  }
}

// JSON text nested beyond the reader's cap, as a whole request or as the JSON text of a parameter, gets an error
// reply; the connection, the session and the server stay. The last case is a 60 MB request (under the request
// cap) whose parameter is 30 million nested brackets.
TEST_F(Loopback, TooDeepTextGetsAnErrorReplyAndTheConnectionStays) {
  Start();
  auto client = std::make_optional<IpcClient>();
  json model = testing::SoundingJob();
  model["Model_position"] = json::array();
  EXPECT_EQ(client->Call(json{{"id", 1}, {"method", "Reset"}, {"params", json::array({model})}}.dump()),
            R"({"id":1,"jsonrpc":"2.0","result":null})");

  const auto too_deep = [](const std::string& what) {
    return "The " + what + " is nested too deep (more than 256 levels of arrays and objects) at line 1.";
  };
  const std::string deep_model = R"({"N_Layer": 3, "Deep": )" + Nested(200000) + "}";
  const json deep_inversion = testing::ModelInversionParams(Nested(200000), 6, 0);
  const struct {
    std::string request;
    json id;
    std::string message;
  } cases[] = {
      {json{{"id", 2}, {"method", "Reset"}, {"params", json::array({deep_model})}}.dump(), 2,
       too_deep("Model parameter")},
      {json{{"id", 3}, {"method", "AddModelPosition"}, {"params", {{"Model_position", Nested(200000)}}}}.dump(), 3,
       too_deep("Model_position parameter")},
      {json{{"id", 4}, {"method", "ModelInversion"}, {"params", deep_inversion}}.dump(), 4,
       too_deep("model_position parameter")},
      {R"({"id": 5, "method": "Reset", "params": [)" + Nested(300) + "]}", nullptr, too_deep("request")},
      {json{{"id", 6}, {"method", "Reset"}, {"params", json::array({Nested(30'000'000)})}}.dump(), 6,
       too_deep("Model parameter")},
  };
  for (const auto& c : cases) {
    const json expected = {{"error", {{"code", -32603}, {"message", c.message}}}, {"id", c.id}, {"jsonrpc", "2.0"}};
    EXPECT_EQ(json::parse(client->Call(c.request)), expected) << c.message;
  }
  // The session is the good Reset's: one position added, one position inverted.
  const json reply = json::parse(client->Call(
      json{{"id", 7}, {"method", "AddModelPosition"}, {"params", json::array({testing::SoundingPosition()})}}.dump()));
  ASSERT_TRUE(reply.contains("result")) << reply.dump();
  EXPECT_EQ(json::parse(reply["result"].get<std::string>())["Model_position"].size(), 1u);
  EXPECT_EQ(client->Call(R"({"method":"Status","id":7})"), kStatus7);
  client.reset();  // one client at a time: Stop comes on the next connection
  EXPECT_EQ(Stop(), 0);
}

TEST_F(Loopback, DumpsWithTheFlag) {
  Start({"--ipc-dump=" + (dir_ / "dumps").string(), "--ipc-timeout=5s"});
  {
    IpcClient client;
    EXPECT_EQ(client.Call(R"({"method":"Status","id":7})"), kStatus7);
  }
  EXPECT_EQ(Stop(), 0);
  EXPECT_EQ(ReadWholeFile(dir_ / "dumps" / "request_000000.json"), "{\n  \"id\": 7,\n  \"method\": \"Status\"\n}");
  EXPECT_TRUE(fs::exists(dir_ / "dumps" / "request_000001.json"));  // the Stop
  EXPECT_THAT(Log(), HasSubstr("IPC dump dir: " + (dir_ / "dumps").string() + "\n"));

  // A dump folder that names a file: requests are still answered and each dump is a warning.
  WriteWholeFile(dir_ / "plain", "x");
  Start({"--ipc-dump=" + (dir_ / "plain").string()});
  {
    IpcClient client;
    EXPECT_EQ(client.Call(R"({"method":"Status","id":7})"), kStatus7);
  }
  EXPECT_EQ(Stop(), 0);
  EXPECT_THAT(Log(), HasSubstr("[WARN ] IPC dump failed: "));
}

// The model ModelInversion answers with is the batch run's model for the same position and settings.
TEST_F(Loopback, ModelInversionEqualsTheBatchRun) {
  WriteWholeFile(dir_ / "job.json", testing::SoundingJob(6, false).dump(2));
  const quarvel_test::ProgramRun batch = quarvel_test::RunLauncher({"job.json", "settings.json"}, dir_.path());
  ASSERT_EQ(batch.exit_code, 0) << batch.err;
  const json batch_position =
      json::parse(ReadWholeFile(dir_ / "job_output.json"))["Inversion_Result"]["Model_position"][0];

  Start();
  json result;
  {
    IpcClient client;
    const json params = testing::ModelInversionParams(testing::SoundingPosition(6, false).dump(), 6, 0);
    const json reply =
        json::parse(client.Call(json{{"id", 1}, {"method", "ModelInversion"}, {"params", params}}.dump()));
    ASSERT_TRUE(reply.contains("result")) << reply.dump();
    result = json::parse(reply["result"].get<std::string>());
  }
  EXPECT_EQ(Stop(), 0);

  const auto rounded = [](const json& values, double scale, double step) {
    std::vector<double> out;
    for (const json& v : values) out.push_back(std::round(v.get<double>() * scale) * step);
    return out;
  };
  const json& batch_model = batch_position["Model_result"];
  EXPECT_EQ(result["Model_result"]["Res"].get<std::vector<double>>(), rounded(batch_model["Res"], 100, 0.01));
  EXPECT_EQ(result["Model_result"]["Thk"].get<std::vector<double>>(), rounded(batch_model["Thk"], 100, 0.01));
  EXPECT_EQ(result["DataFit"], batch_position["DataFit"]);
}

}  // namespace
}  // namespace inversion
