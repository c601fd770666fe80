/*
 * Pairs receiver and transmitter records by position and uses their GPS start times only to check
 * the pairing. The transmitter side is loaded whole and indexed by time first, because each
 * receiver record, read one at a time, is looked up in that index before it is merged.
 */
#include "wqb_reader/file_readers/wqb_file/merge.h"

#include <algorithm>

#include "wqb_reader/file_readers/wqb_file/errors.h"
#include "wqb_reader/file_readers/wqb_file/wqb_file.h"

namespace wqb::wqb_file {
namespace {

Timestamp start_time_of(const GPSData& gps) {
  if (!gps.StartTime()) throw ValueError("A datastack to merge has no GPS start time.");
  return *gps.StartTime();
}

}  // namespace

StartTimeIndex::StartTimeIndex(const std::vector<TxDatastack>& datastacks) {
  sorted_.reserve(datastacks.size());
  // The file position is the second half of the pair, so the sort puts records with equal start
  // times in file order; the searches in nearest depend on that.
  for (std::size_t i = 0; i < datastacks.size(); ++i) sorted_.emplace_back(start_time_of(datastacks[i].GPS), i);
  std::sort(sorted_.begin(), sorted_.end());
}

std::size_t StartTimeIndex::nearest(Timestamp time) const {
  if (sorted_.empty()) throw ValueError("The transmitter file holds no datastack to merge with.");
  // The first entry at or after `time`, and the first entry of the latest
  // start time before it: each the lowest file position of its time.
  const auto after = std::lower_bound(sorted_.begin(), sorted_.end(), std::make_pair(time, std::size_t{0}));
  if (after == sorted_.begin()) return after->second;
  // The entry just before `after` is the last one of its time, so a second search goes back to the
  // first. With (10, 0), (10, 1), (20, 2) and time 14, `after` is (20, 2), `before` becomes (10,
  // 0), and 4 < 6 returns position 0.
  const auto before = std::lower_bound(sorted_.begin(), after, std::make_pair((after - 1)->first, std::size_t{0}));
  if (after == sorted_.end()) return before->second;
  const auto to_before = time - before->first;
  const auto to_after = after->first - time;
  if (to_before != to_after) return to_before < to_after ? before->second : after->second;
  // Start times need not rise with file position: for (10, 1), (20, 0) and time 15 the later entry
  // wins with position 0.
  return std::min(before->second, after->second);
}

std::pair<Header, std::vector<Datastack>> merge_wqb_files(const std::filesystem::path& rx_file_path,
                                                          const std::filesystem::path& tx_file_path,
                                                          bool dont_raise_exeptions) {
  Header tx_header;
  std::vector<TxDatastack> tx_datastacks;
  {
    WqbFile tx(tx_file_path);
    tx_header = tx.read_header();
    tx_datastacks = tx.read_all_tx_datastacks(tx_header.stack_type, tx_header.file_version);
  }
  const StartTimeIndex index(tx_datastacks);

  WqbFile rx(rx_file_path);
  Header rx_header = rx.read_header();
  if (!dont_raise_exeptions && rx_header.file_version != tx_header.file_version) {
    throw MergeError("Headers does not match");
  }
  std::vector<Datastack> datastacks;
  std::size_t next_index = 0;  // the partner of the coming receiver datastack
  for (Datastack& datastack : rx.get_datastack_generator(rx_header.stack_type, rx_header.file_version)) {
    // The lookup runs whether or not the checks are on, so a receiver record without a GPS start
    // time throws ValueError even with the flag set.
    const std::size_t min_index = index.nearest(start_time_of(datastack.GPS));
    // nearest returns an existing position, so passing this comparison also proves that next_index
    // lies within tx_datastacks.
    if (!dont_raise_exeptions && min_index != next_index) {
      throw MergeError("index of minimal time difference is not consecutive");
    }
    if (next_index >= tx_datastacks.size()) break;  // only reached with the checks off
    datastack.merge(tx_datastacks[next_index]);
    datastacks.push_back(std::move(datastack));
    ++next_index;
  }
  return {std::move(rx_header), std::move(datastacks)};
}

}  // namespace wqb::wqb_file
