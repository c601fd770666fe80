#include "wqb_reader/file_readers/wqb_file/merge.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>

#include "wqb_reader/file_readers/protocol/warnings.h"
#include "wqb_reader/file_readers/wqb_file/errors.h"
#include "wqb_reader/file_readers/wqb_file/tests/test_files.h"

namespace wqb::wqb_file {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using testing::datastack_bytes;
using testing::HeaderSpec;
using testing::sample_datastack;

const Timestamp kStart = sys_days{2024y / June / 1};

class MergeTest : public testing::FileTest {
 protected:
  // A data file of the given version whose datastacks start at the given
  // seconds after kStart; `seed` tells receiver from transmitter values.
  std::filesystem::path data_file(const std::vector<int>& start_seconds, float seed, int minor = 5) {
    const HeaderSpec spec = testing::small_header_spec(2, minor);
    std::string bytes = testing::header_bytes(spec);
    for (std::size_t i = 0; i < start_seconds.size(); ++i) {
      bytes += datastack_bytes(stack(start_seconds[i], seed + static_cast<float>(i)), 2, spec.version());
    }
    return file_of(bytes);
  }
  static Datastack stack(int second, float seed) {
    Datastack d = sample_datastack(2, 4.5, 2, 1, seed, kStart + seconds(second));
    d.TxTemp = {static_cast<std::uint8_t>(seed), 0, 0, 0};
    d.TxRegOutVolt = seed + 0.5;
    return d;
  }
  protocol::WarningCapture quiet_;
};

TEST_F(MergeTest, EachReceiverDatastackTakesTheTransmitterValuesAtItsPosition) {
  const auto rx = data_file({0, 10, 20}, 1);
  const auto tx = data_file({1, 11, 21, 31}, 100);  // one more transmitter datastack: no error
  const auto [header, merged] = merge_wqb_files(rx, tx);
  EXPECT_EQ(header.stack_type, 2u);
  ASSERT_EQ(merged.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    Datastack expected = stack(10 * i, 1.f + static_cast<float>(i));
    expected.merge(TxDatastack::from_datastack(stack(10 * i + 1, 100.f + static_cast<float>(i))));
    EXPECT_EQ(merged[i], expected);  // own GPS fixes and data, the partner's five values
    EXPECT_EQ(merged[i].TxCurrent, 100.0 + i);
    EXPECT_EQ(merged[i].GPS.StartTime(), kStart + seconds(10 * i));
  }
}

TEST_F(MergeTest, ChecksAndTheirSwitch) {
  const auto message_of = [](const std::function<void()>& action) -> std::string {
    try {
      action();
    } catch (const MergeError& e) {
      return e.what();
    }
    return "no error";
  };
  const auto tx = data_file({0, 10}, 100);
  const auto longer_rx = data_file({0, 10, 20}, 1);
  EXPECT_EQ(message_of([&] { merge_wqb_files(longer_rx, tx); }), "index of minimal time difference is not consecutive");
  EXPECT_EQ(merge_wqb_files(longer_rx, tx, true).second.size(), 2u);  // cut to the transmitter count

  const auto older_rx = data_file({0, 10}, 1, 3);
  EXPECT_EQ(message_of([&] { merge_wqb_files(older_rx, tx); }), "Headers does not match");
  const auto far_rx = data_file({10, 0}, 1, 3);  // other version, partners far off: fine with the checks off
  const auto merged = merge_wqb_files(far_rx, tx, true).second;
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_EQ(merged[0].TxCurrent, 100.0);
  EXPECT_EQ(merged[1].TxCurrent, 101.0);

  const auto swapped_rx = data_file({10, 0}, 1);
  EXPECT_EQ(message_of([&] { merge_wqb_files(swapped_rx, tx); }),
            "index of minimal time difference is not consecutive");
}

TEST_F(MergeTest, TiesGoToTheEarlierTransmitterDatastack) {
  // Receiver at 10 s lies 5 s from both 5 s and 15 s: the first counts, which is not consecutive for
  // the second receiver datastack (its own partner is at 15 s).
  const auto tx = data_file({5, 15}, 100);
  EXPECT_THROW(merge_wqb_files(data_file({5, 10}, 1), tx), MergeError);
  EXPECT_EQ(merge_wqb_files(data_file({10, 15}, 1), tx).second.size(), 2u);  // 10 s: tie, first wins
}

TEST_F(MergeTest, MissingAndEmptyFiles) {
  const auto empty = data_file({}, 0);
  const auto some = data_file({0}, 1);
  try {
    merge_wqb_files(dir_ / "missing_rx.wqb", dir_ / "missing_tx.wqb");
    ADD_FAILURE();
  } catch (const FileNotFoundError& e) {  // the transmitter file is read first
    EXPECT_EQ(std::string(e.what()), "Cannot find file: " + (dir_ / "missing_tx.wqb").string());
  }
  EXPECT_THROW(merge_wqb_files(dir_ / "missing_rx.wqb", some), FileNotFoundError);
  const auto [header, none] = merge_wqb_files(empty, some);
  EXPECT_TRUE(none.empty());
  EXPECT_TRUE(merge_wqb_files(empty, empty).second.empty());
  EXPECT_THROW(merge_wqb_files(some, empty), ValueError);
  EXPECT_THROW(merge_wqb_files(some, empty, true), ValueError);
}

TEST_F(MergeTest, ACutLastRecordOfEitherFileIsDroppedWithAWarning) {
  const auto cut_copy = [&](const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return file_of(bytes.substr(0, bytes.size() - 5));
  };
  const auto rx = data_file({0, 10, 20}, 1);
  const auto tx = data_file({1, 11, 21}, 100);
  for (const auto& [rx_path, tx_path] : std::vector<std::pair<std::filesystem::path, std::filesystem::path>>{
           {cut_copy(rx), tx}, {rx, cut_copy(tx)}, {cut_copy(rx), cut_copy(tx)}}) {
    protocol::WarningCapture warnings;
    std::vector<std::filesystem::path> cut_files;  // in reading order: the transmitter file first
    if (tx_path != tx) cut_files.push_back(tx_path);
    if (rx_path != rx) cut_files.push_back(rx_path);
    // With two of three transmitter datastacks the third receiver datastack has no partner: the checks
    // refuse that, so the cut transmitter file merges with the checks off.
    const auto merged = merge_wqb_files(rx_path, tx_path, tx_path != tx).second;
    ASSERT_EQ(merged.size(), 2u);
    EXPECT_EQ(merged[1].TxCurrent, 101.0);
    std::vector<std::string> messages;  // the headers' warnings of missing sections aside
    for (const std::string& m : warnings.messages(protocol::WarningKind::UserWarning)) {
      if (m.find("datastack") != std::string::npos) messages.push_back(m);
    }
    ASSERT_EQ(messages.size(), cut_files.size());
    for (std::size_t i = 0; i < messages.size(); ++i) {
      EXPECT_NE(messages[i].find("The data file " + cut_files[i].string() + " ends inside"), std::string::npos);
    }
  }
}

TEST(StartTimeIndex, AgreesWithTheFirstMinimumOfABruteForceSearch) {
  std::mt19937 random(20261226);
  for (int round = 0; round < 300; ++round) {
    const int n = 1 + static_cast<int>(random() % 40);
    const int spread = 1 + static_cast<int>(random() % 60);  // small spreads give many ties
    std::vector<TxDatastack> tx(static_cast<std::size_t>(n));
    for (auto& t : tx) t.GPS.Start.Time = kStart + seconds(static_cast<int>(random() % spread));
    const StartTimeIndex index(tx);
    for (int probe = -2; probe < spread + 2; ++probe) {
      for (const auto offset : {0ms, 500ms}) {
        const Timestamp time = kStart + seconds(probe) + offset;
        std::size_t best = 0;
        for (std::size_t i = 1; i < tx.size(); ++i) {
          const auto d = abs(*tx[i].GPS.StartTime() - time);
          if (d < abs(*tx[best].GPS.StartTime() - time)) best = i;
        }
        ASSERT_EQ(index.nearest(time), best) << round << " " << probe;
      }
    }
  }
}

}  // namespace
}  // namespace wqb::wqb_file
