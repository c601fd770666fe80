// Round trips through the real launcher in IPC mode on the loopback port (nothing else may listen on it): a
// "Status" request and reply, a "ModelInversion" of one six-layer sounding with two datasets (38 gates) on the GUI
// settings shortened to three iterations without DOI, and a 60 MB "Reset" whose model text is 30 million nested
// brackets (refused), with the server's peak resident memory after it.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/ipc/tests/ipc_client.h"
#include "engine/ipc/tests/ipc_fixture.h"

namespace {

using nlohmann::json;
using namespace inversion::testing;

// One server for the whole program, stopped with "Stop" at exit.
class Server {
 public:
  Server() {
    quarvel_test::WriteWholeFile(dir_ / "settings.json", QuickSettingsDocument().dump(2));
    process_ = std::make_unique<ServerProcess>(
        std::vector<std::string>{"--ipc", "ignored.json", (dir_ / "settings.json").string()}, dir_.path());
    client_ = std::make_unique<IpcClient>();
  }
  ~Server() {
    client_->Call(R"({"method":"Stop","id":0})");
    process_->Wait();
  }
  IpcClient& client() { return *client_; }
  pid_t pid() const { return process_->pid(); }

 private:
  PortLock port_;
  quarvel_test::ScratchFolder dir_;
  std::unique_ptr<ServerProcess> process_;
  std::unique_ptr<IpcClient> client_;
};

Server& TheServer() {
  static Server server;
  return server;
}

void BM_StatusRoundTrip(benchmark::State& state) {
  IpcClient& client = TheServer().client();
  const std::string request = R"({"jsonrpc":"2.0","method":"Status","id":7})";
  for (auto _ : state) benchmark::DoNotOptimize(client.Call(request));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StatusRoundTrip)->UseRealTime();

void BM_ModelInversionRoundTrip(benchmark::State& state) {
  IpcClient& client = TheServer().client();
  const json params = ModelInversionParams(SoundingPosition(6, false).dump(), 6, 0);
  const std::string request = json{{"id", 1}, {"method", "ModelInversion"}, {"params", params}}.dump();
  for (auto _ : state) benchmark::DoNotOptimize(client.Call(request));
}
BENCHMARK(BM_ModelInversionRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DeepModelTextRefused(benchmark::State& state) {
  IpcClient& client = TheServer().client();
  const std::string deep = std::string(30'000'000, '[') + std::string(30'000'000, ']');
  const std::string request = json{{"id", 1}, {"method", "Reset"}, {"params", json::array({deep})}}.dump();
  for (auto _ : state) benchmark::DoNotOptimize(client.Call(request));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * request.size()));
  state.counters["server_peak_MiB"] = static_cast<double>(PeakRssKiB(TheServer().pid())) / 1024.0;
}
BENCHMARK(BM_DeepModelTextRefused)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
