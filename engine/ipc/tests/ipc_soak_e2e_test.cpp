// A bounded soak of the IPC mode: 10 000 mixed requests (good, malformed, split and pipelined) over clients that
// reconnect every few dozen requests. Every good request must get its exact reply, and the server's peak
// resident memory (VmHWM) is reported and must stay far below what a leak per request would reach.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/ipc/tests/ipc_client.h"
#include "engine/ipc/tests/ipc_fixture.h"

namespace inversion {
namespace {

using nlohmann::json;
using quarvel_test::ScratchFolder;
using quarvel_test::WriteWholeFile;
using testing::IpcClient;
using testing::PeakRssKiB;
using testing::ServerProcess;

TEST(IpcSoak, TenThousandMixedRequestsOverReconnectingClients) {
  constexpr int kRequests = 10000;
  constexpr int kPerConnection = 50;
  const testing::PortLock port;
  ScratchFolder dir;
  WriteWholeFile(dir / "settings.json", testing::QuickSettingsDocument().dump(2));
  ServerProcess server({"--ipc", "ignored.json", (dir / "settings.json").string()}, dir.path());

  json model = testing::SoundingJob();
  model["Model_position"] = json::array();
  const std::string reset = json{{"method", "Reset"}, {"params", json::array({model})}}.dump();

  std::mt19937 random(20261226);
  int answered = 0;
  long peak_after_warm_up = -1;
  for (int sent = 0; sent < kRequests;) {
    IpcClient client;
    for (int k = 0; k < kPerConnection && sent < kRequests; ++k) {
      const int id = sent;
      const std::string status = R"({"jsonrpc":"2.0","method":"Status","id":)" + std::to_string(id) + "}";
      const std::string status_reply = R"({"id":)" + std::to_string(id) + R"(,"jsonrpc":"2.0","result":false})";
      switch (random() % 5) {
        case 0:  // good, in one write
          ASSERT_EQ(client.Call(status), status_reply) << id;
          ++answered;
          sent += 1;
          break;
        case 1: {  // good, split at a random byte
          const size_t cut = 1 + random() % (status.size() - 1);
          ASSERT_TRUE(client.Send(status.substr(0, cut)));
          ASSERT_TRUE(client.Send(status.substr(cut)));
          ASSERT_EQ(client.Reply(), status_reply) << id;
          ++answered;
          sent += 1;
          break;
        }
        case 2: {  // malformed, then a good one behind it in the same write
          ASSERT_TRUE(client.Send(R"(}{"method":"Status","id":)" + std::to_string(id) + ",}" + status));
          const json error = json::parse(client.Reply().value_or("null"));
          ASSERT_EQ(error["id"], nullptr) << id;
          ASSERT_EQ(client.Reply(), status_reply) << id;
          ++answered;
          sent += 2;
          break;
        }
        case 3: {  // three pipelined: a session Reset, an unknown method and a good one
          ASSERT_TRUE(client.Send(reset + R"({"method":"Nope","id":"n"})" + status));
          ASSERT_EQ(client.Reply(), R"({"id":null,"jsonrpc":"2.0","result":null})") << id;
          ASSERT_EQ(client.Reply(),
                    R"({"error":{"code":-32603,"message":"Unknown method: Nope"},"id":"n","jsonrpc":"2.0"})")
              << id;
          ASSERT_EQ(client.Reply(), status_reply) << id;
          answered += 2;
          sent += 3;
          break;
        }
        default:  // braces in strings and bad UTF-8
          ASSERT_EQ(client.Call(R"({"id":")" + std::to_string(id) + R"(}{","method":"Status"})"),
                    R"({"id":")" + std::to_string(id) + R"(}{","jsonrpc":"2.0","result":false})")
              << id;
          ASSERT_FALSE(client.Call("{\"id\":\"\xff\"}").empty()) << id;
          ++answered;
          sent += 2;
          break;
      }
    }
    if (peak_after_warm_up < 0 && sent >= 1000) peak_after_warm_up = PeakRssKiB(server.pid());
  }
  const long peak = PeakRssKiB(server.pid());
  {
    IpcClient client;
    EXPECT_EQ(client.Call(R"({"method":"Stop","id":3})"), R"({"id":3,"jsonrpc":"2.0","result":null})");
  }
  EXPECT_EQ(server.Wait(), 0);
  EXPECT_GT(answered, kRequests / 2);
  std::printf("IPC soak: %d good requests answered; server peak RSS %ld KiB after 1000 requests, %ld KiB at the end\n",
              answered, peak_after_warm_up, peak);
  ::testing::Test::RecordProperty("peak_rss_kib", std::to_string(peak));
#if !defined(__SANITIZE_ADDRESS__)
  // A leak of even 1 KiB per request would add about 10 MiB between the two readings. Under AddressSanitizer freed
  // memory stays in its quarantine and the leak check at exit (a non-zero exit code) takes this role.
  EXPECT_LT(peak - peak_after_warm_up, 4096);
#endif
}

}  // namespace
}  // namespace inversion
