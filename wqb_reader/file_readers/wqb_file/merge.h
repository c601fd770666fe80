// The merge of a receiver data file with its transmitter data file.
#pragma once

#include <cstddef>
#include <filesystem>
#include <utility>
#include <vector>

#include "wqb_reader/file_readers/wqb_file/datastack.h"
#include "wqb_reader/file_readers/wqb_file/header.h"

namespace wqb::wqb_file {

// Transmitter datastacks sorted by GPS start time, to find the one nearest
// to a time in logarithmic time; of equally near ones the first in file
// order counts.
class StartTimeIndex {
 public:
  // Throws ValueError when a datastack has no start time.
  explicit StartTimeIndex(const std::vector<TxDatastack>& datastacks);
  // The file position of the datastack nearest to `time`; ValueError when
  // there is none.
  std::size_t nearest(Timestamp time) const;

 private:
  std::vector<std::pair<Timestamp, std::size_t>> sorted_;
};

// Reads the whole transmitter file, then walks the receiver file: the n-th
// receiver datastack takes the transmitter values of the n-th transmitter
// datastack (Datastack::merge). Unless `dont_raise_exeptions` is set the two
// file versions must agree (MergeError "Headers does not match") and that
// partner must be the one nearest in GPS start time (MergeError "index of
// minimal time difference is not consecutive"); with the flag set the walk
// stops at the last transmitter datastack. Read errors of either file pass
// through; a cut last record of either file is dropped with a warning
// (DatastackSequence); a transmitter file without datastacks and a receiver
// file with some is a ValueError. Returns the receiver header and merged
// datastacks.
std::pair<Header, std::vector<Datastack>> merge_wqb_files(const std::filesystem::path& rx_file_path,
                                                          const std::filesystem::path& tx_file_path,
                                                          bool dont_raise_exeptions = false);

}  // namespace wqb::wqb_file
