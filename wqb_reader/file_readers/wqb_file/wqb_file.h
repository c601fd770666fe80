// WqbFile: Class to help with reading from wqb file, with convinent functions
// to read different data types. It owns one binary reader and reads in file
// order: the header once, then datastack records with the header's
// stack_type and file_version. Nothing seeks; the destructor closes the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iterator>
#include <optional>
#include <vector>

#include "wqb_reader/file_readers/binary/binary_file.h"
#include "wqb_reader/file_readers/wqb_file/datastack.h"
#include "wqb_reader/file_readers/wqb_file/header.h"

namespace wqb::wqb_file {

class WqbFile;

// The datastacks of a WqbFile, read one per step and kept by no one but the
// consumer. It refers to its WqbFile, which must outlive it, and reads
// through whatever file that object holds at each step. The end of the file
// ends it: quietly after a whole record; inside a record (an instrument that
// lost power, a file still being written) the cut record is dropped with one
// warning (UserWarning) naming the file, the record's offset and the bytes
// dropped. Every other error (a wrong end tag, a file that is not open)
// reaches the consumer and ends it.
class DatastackSequence {
 public:
  DatastackSequence(WqbFile& file, std::uint64_t stack_type, double file_version)
      : file_(&file), stack_type_(stack_type), file_version_(file_version) {}

  // The next datastack, or none once the sequence has ended.
  std::optional<Datastack> next();

  class iterator {
   public:
    using value_type = Datastack;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    explicit iterator(DatastackSequence& sequence) : sequence_(&sequence), current_(sequence.next()) {}
    Datastack& operator*() { return *current_; }
    Datastack* operator->() { return &*current_; }
    iterator& operator++() {
      current_ = sequence_->next();
      return *this;
    }
    void operator++(int) { ++*this; }
    bool operator==(std::default_sentinel_t) const { return !current_; }

   private:
    DatastackSequence* sequence_ = nullptr;
    std::optional<Datastack> current_;
  };

  // Reads the first datastack.
  iterator begin() { return iterator(*this); }
  std::default_sentinel_t end() const { return {}; }

 private:
  WqbFile* file_;
  std::uint64_t stack_type_;
  double file_version_;
  bool ended_ = false;
};

class WqbFile {
 public:
  // Opens `filepath` (FileNotFoundError "Cannot find file: <path>" when
  // nothing is there); reads nothing.
  explicit WqbFile(const std::filesystem::path& filepath);

  // No value or an empty path closes the current file first. A new binary
  // reader is built on `filename` (on no value it holds no file, and reads
  // throw FileNotOpenError); when that fails the old reader stays.
  void open(const std::optional<std::filesystem::path>& filename);
  void close();

  Header read_header();
  // EOFError at the clean end of the file.
  Datastack read_datastack(std::uint64_t stack_type, double file_version);
  DatastackSequence get_datastack_generator(std::uint64_t stack_type, double file_version);
  std::vector<Datastack> read_all_datastacks(std::uint64_t stack_type, double file_version);
  // Holds only the transmitter part of each datastack read.
  std::vector<TxDatastack> read_all_tx_datastacks(std::uint64_t stack_type, double file_version);

 private:
  friend class DatastackSequence;
  // The next datastack, or none at the end of the file (see DatastackSequence).
  std::optional<Datastack> next_datastack(std::uint64_t stack_type, double file_version);

  binary::BinaryFile binary_file_;
};

}  // namespace wqb::wqb_file
