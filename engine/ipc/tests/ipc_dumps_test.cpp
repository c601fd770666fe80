/*
 * Checks the JSON dump files that a server writes while it answers requests. The tests send
 * requests through ProcessIpcRequest, or call WriteIpcDump directly, and then inspect the folder,
 * the file names, the dump counter and the log. They also show that a failing dump leaves the
 * reply unchanged. The last test looks at the default folder path on its own.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "engine/input/settings_reader.h"
#include "engine/ipc/ipc_run.h"
#include "engine/ipc/tests/ipc_fixture.h"
#include "launcher/tests/run_program.h"

namespace inversion {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;

// The process id in the folder name keeps test processes that run at the same time apart. Servers
// made by a test share this logger, but each has its own dump counter.
class Dumps : public ::testing::Test {
 protected:
  Dumps()
      : root_(fs::temp_directory_path() / ("ipc-dumps-" + std::to_string(::getpid()))), logger_("t", LogLevel::info) {
    fs::create_directories(root_);
    logger_.OpenLogFile((root_ / "ipc.log").string());
  }
  ~Dumps() override {
    std::error_code ec;
    // The error_code overload reports failure without throwing, which matters in a destructor.
    // logger_ is destroyed only after this body has run.
    fs::remove_all(root_, ec);
  }
  IpcServer Server(bool enabled, const fs::path& dir) {
    const json settings = testing::QuickSettingsDocument();
    return IpcServer(ReadSettingsFile(settings, "s.json"), settings, &logger_, enabled, dir);
  }
  std::vector<std::string> Names(const fs::path& dir) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    return names;
  }
  fs::path root_;
  SimpleLogger logger_;
};

TEST_F(Dumps, NumberedFilesIndentedAndSortedInAPrivateFolder) {
  const fs::path dir = root_ / "a" / "b";
  IpcServer server = Server(true, dir);
  EXPECT_FALSE(fs::exists(root_ / "a"));  // made at the first dump, not before
  json model = testing::SoundingJob();
  model["Model_position"] = json::array();
  ProcessIpcRequest(server, json{{"method", "Reset"}, {"params", json::array({model})}, {"z", 1}, {"id", 1}}.dump());
  ProcessIpcRequest(server, R"({"method":"Status","id":2})");
  // One counter numbers all tags: the Reset request takes 0, its model 1 and the Status request 2.
  // The list is in name order, not in the order of writing.
  EXPECT_EQ(Names(dir),
            (std::vector<std::string>{"request_000000.json", "request_000002.json", "reset_model_000001.json"}));
  // The JSON object keeps its keys sorted, so id comes before method although the request sent
  // method first.
  EXPECT_EQ(quarvel_test::ReadWholeFile(dir / "request_000002.json"), "{\n  \"id\": 2,\n  \"method\": \"Status\"\n}");
  EXPECT_EQ(json::parse(quarvel_test::ReadWholeFile(dir / "reset_model_000001.json")), model);
  struct stat info {};
  ASSERT_EQ(::stat(dir.c_str(), &info), 0);
  // The mask strips the file type bits from st_mode. Both levels created for the dump are checked,
  // not just the innermost folder.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((root_ / "a").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  server.dump_counter = 1000000;  // past six digits the names grow
  server.WriteIpcDump("result", "x");
  EXPECT_TRUE(fs::exists(dir / "result_1000000.json"));
}

TEST_F(Dumps, NothingWithoutTheFlag) {
  IpcServer server = Server(false, root_ / "never");
  ProcessIpcRequest(server, R"({"method":"Status","id":2})");
  server.WriteIpcDump("request", "x");
  EXPECT_FALSE(fs::exists(root_ / "never"));
  // A dump that is switched off uses up no number.
  EXPECT_EQ(server.dump_counter, 0u);
}

TEST_F(Dumps, FailuresAreWarningsAndRequestsAreAnswered) {
  std::ofstream(root_ / "file") << "x";
  fs::create_directory(root_ / "real");
  fs::create_directory_symlink(root_ / "real", root_ / "link");
  fs::create_directory(root_ / "taken");
  std::ofstream(root_ / "taken" / "request_000000.json") << "old";
  fs::create_symlink(root_ / "elsewhere.json", root_ / "taken" / "request_000001.json");
  struct Case {
    const char* name;
    fs::path dir;
    std::string warning;
    std::uint64_t counter_after;
  };
  const std::vector<Case> cases = {
      {"folder is a file", root_ / "file", "[WARN ] IPC dump failed: ", 0},
      {"folder is a symlink", root_ / "link", "[WARN ] IPC dump failed: ", 0},
      {"file is a symlink", root_ / "taken", "[WARN ] IPC dump: unable to open file: " + (root_ / "taken").string(), 2},
  };
  for (const Case& c : cases) {
    IpcServer server = Server(true, c.dir);
    // Starting at 1 makes the next name request_000001.json, which is the symlink planted above.
    // That number is spent although the open fails, so the counter ends at 2, whereas a refused
    // folder leaves it at 0.
    if (c.counter_after == 2) server.dump_counter = 1;
    EXPECT_EQ(ProcessIpcRequest(server, R"({"method":"Status","id":2})"), R"({"id":2,"jsonrpc":"2.0","result":false})")
        << c.name;
    EXPECT_EQ(server.dump_counter, c.counter_after) << c.name;
    EXPECT_THAT(quarvel_test::ReadWholeFile(root_ / "ipc.log"), HasSubstr(c.warning)) << c.name;
  }
  // Neither symlink was followed: the linked folder got no file, and the target of the file link
  // was not created.
  EXPECT_TRUE(fs::is_empty(root_ / "real"));
  EXPECT_FALSE(fs::exists(root_ / "elsewhere.json"));
  EXPECT_EQ(quarvel_test::ReadWholeFile(root_ / "taken" / "request_000000.json"), "old");
}

TEST(MakeIpcDumpDir, TimeStampAndProcessIdUnderTheTemporaryFolder) {
  // The clock moves between calls, so only the shape of the time stamp is matched, for years 2000
  // to 2099, while the process id must be exact.
  const fs::path dir = MakeIpcDumpDir();
  EXPECT_EQ(dir.parent_path(), fs::temp_directory_path() / "Orvex_IPC_Dumps");
  EXPECT_TRUE(
      std::regex_match(dir.filename().string(), std::regex("20[0-9]{6}_[0-9]{6}_pid" + std::to_string(::getpid()))));
  EXPECT_FALSE(fs::exists(dir));
}

}  // namespace
}  // namespace inversion
