#include "engine/ipc/ipc_run.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "engine/input/json_file.h"
#include "engine/input/settings_reader.h"
#include "engine/ipc/ipc_fd.h"
#include "engine/ipc/ipc_framing.h"
#include "engine/ipc/ipc_replies.h"
#include "engine/logging/logger_session.h"

namespace inversion {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::size_t kChunkBytes = 65536;
constexpr auto kAcceptRetryPause = std::chrono::milliseconds(100);

// SIGPIPE ignored while the server runs: a client gone mid-reply (sends use MSG_NOSIGNAL as well) or a closed
// standard output must not end the server. The previous disposition comes back at the end.
class IgnoreSigpipe {
 public:
  IgnoreSigpipe() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, &previous_);
  }
  ~IgnoreSigpipe() { ::sigaction(SIGPIPE, &previous_, nullptr); }
  IgnoreSigpipe(const IgnoreSigpipe&) = delete;
  IgnoreSigpipe& operator=(const IgnoreSigpipe&) = delete;

 private:
  struct sigaction previous_ {};
};

fs::path LogBase(const fs::path& settings_path) {
  const fs::path folder = settings_path.empty() ? fs::current_path() : settings_path.parent_path();
  return folder / "Orvex_IPC";
}

int ListenOnLoopback() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("Failed to create server socket");
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(kIpcPort);
  ::inet_pton(AF_INET, kIpcHost, &address.sin_addr);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    throw std::runtime_error("Failed to bind server socket (is another IPC already running?)");
  }
  if (::listen(fd, 1) != 0) {
    ::close(fd);
    throw std::runtime_error("Failed to listen on server socket");
  }
  return fd;
}

// Sends every byte unless the connection fails; never raises SIGPIPE. A failed send shows at the next recv.
void SendAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// The next client. Replies go out at once (no Nagle delay): two replies sent back to back would otherwise wait for
// the client's delayed acknowledgement. A failed accept is retried after a pause, never in a busy loop.
int AcceptClient(int listener) {
  for (;;) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      const int on = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      return fd;
    }
    if (errno != EINTR) std::this_thread::sleep_for(kAcceptRetryPause);
  }
}

// Serves one connection until the client leaves, a request overflows the limits, or "Stop" has been served.
void ServeConnection(IpcServer& server, int client) {
  RequestFramer framer;
  std::string chunk(kChunkBytes, '\0');
  for (;;) {
    while (const std::optional<std::string> request = framer.Next()) {
      SendAll(client, ProcessIpcRequest(server, *request));
    }
    if (framer.overflow()) {
      SendAll(client, MakeIpcErrorReply(json(), framer.overflow()->message));
      return;
    }
    if (!server.running) return;
    ssize_t n;
    do {
      n = ::recv(client, chunk.data(), chunk.size(), 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return;
    framer.Append(std::string_view(chunk.data(), static_cast<std::size_t>(n)));
  }
}

}  // namespace

std::string ProcessIpcRequest(IpcServer& server, const std::string& request_text) {
  try {
    // The error reply carries the id of a request that parsed, null for one that did not.
    json id;
    try {
      const json request = ParseJsonText(request_text, "request", JsonComments::refused);
      if (request.is_object() && request.contains("id")) id = request["id"];
      return MakeIpcSuccessReply(id, server.HandleIpcRequest(request)["result"]);
    } catch (const IpcServer::IpcTypedError& e) {
      return MakeIpcTypedErrorReply(id, e.type_name, e.what());
    } catch (const std::exception& e) {
      return MakeIpcErrorReply(id, e.what());
    }
  } catch (...) {
    // Building the error reply itself failed (out of memory): a fixed reply keeps the client in step.
    return R"({"error":{"code":-32603,"message":"Internal error"},"id":null,"jsonrpc":"2.0"})";
  }
}

int RunIpcServer(const EngineOptions& options) {
  const IgnoreSigpipe no_sigpipe;
  json settings_document = ReadJsonFile(options.settings_path, "settings");
  EngineSettings settings = ReadSettingsFile(settings_document, options.settings_path);
  const fs::path dump_dir = options.ipc_dump_dir.empty() ? MakeIpcDumpDir() : options.ipc_dump_dir;
  // The port before the log: a server that cannot have it leaves the log of the one that holds it alone.
  const UniqueFd listener(ListenOnLoopback());
  LoggerSession session;
  SetupLogger(session, LogBase(options.settings_path), !options.no_console, options.log_level);
  SimpleLogger& log = *session.logger;

  log.Log(LogLevel::info, "", "Interprocess running (IPC mode: JSON-RPC 2.0 server over TCP)");
  log.Log(LogLevel::info, "", "Listening on {}:{}", std::string(kIpcHost), kIpcPort);
  log.Log(LogLevel::info, "", "use_laplace_forward: {}", settings.Use_Laplace_Forward);
  if (options.ipc_dump) log.Log(LogLevel::info, "", "IPC dump dir: {}", fs::absolute(dump_dir).string());

  IpcServer server(std::move(settings), std::move(settings_document), &log, options.ipc_dump, dump_dir);
  while (server.running) {
    {
      const UniqueFd client(AcceptClient(listener.get()));
      log.Log(LogLevel::info, "", "Tirn connected");
      ServeConnection(server, client.get());
    }
    log.Log(LogLevel::info, "", "Client disconnected");
  }
  return 0;
}

}  // namespace inversion
