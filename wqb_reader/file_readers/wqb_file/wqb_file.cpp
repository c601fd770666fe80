/*
 * Reads records one after another through a single shared file position and turns the end of the
 * file into the end of a sequence. A range-for over a DatastackSequence calls next, which calls
 * WqbFile::next_datastack, which wraps read_datastack and handles EOFError. The read_all functions
 * are loops over such a sequence, so they start at the current position and not at the first
 * record.
 */
#include "wqb_reader/file_readers/wqb_file/wqb_file.h"

#include <string>

#include "wqb_reader/file_readers/protocol/warnings.h"
#include "wqb_reader/file_readers/wqb_file/errors.h"

namespace wqb::wqb_file {

std::optional<Datastack> DatastackSequence::next() {
  if (ended_) return std::nullopt;
  try {
    std::optional<Datastack> d = file_->next_datastack(stack_type_, file_version_);
    // Once set, ended_ keeps later calls from touching the file, even if it has grown since.
    ended_ = !d;
    return d;
  } catch (...) {
    // Set before rethrowing, because a failed read leaves the position at no known record
    // boundary; a later next returns none.
    ended_ = true;
    throw;
  }
}

std::optional<Datastack> WqbFile::next_datastack(std::uint64_t stack_type, double file_version) {
  // Taken before the read, since it is the only way to tell a whole ending from a cut one. A
  // record starting at byte 1000 of a 1300-byte file warns of 300 dropped bytes.
  const std::uint64_t start = binary_file_.position();
  try {
    return read_datastack(stack_type, file_version);
  } catch (const EOFError&) {
    // A failed read leaves the file at its end, so what lies past the start
    // is the cut record.
    const std::uint64_t end = binary_file_.position();
    if (end > start) {
      protocol::emit_warning(protocol::WarningKind::UserWarning,
                             "The data file " + binary_file_.path().string() +
                                 " ends inside a datastack record: the record at byte offset " + std::to_string(start) +
                                 " is cut short, its " + std::to_string(end - start) + " bytes are dropped.");
    }
    return std::nullopt;
  }
}

WqbFile::WqbFile(const std::filesystem::path& filepath) : binary_file_(filepath) {}

void WqbFile::open(const std::optional<std::filesystem::path>& filename) {
  if (!filename || filename->empty()) binary_file_.close();
  // The new reader is built before the assignment, so a constructor that throws leaves
  // binary_file_ untouched.
  binary_file_ = filename ? binary::BinaryFile(*filename) : binary::BinaryFile();
}

void WqbFile::close() { binary_file_.close(); }

Header WqbFile::read_header() { return Header::from_file(binary_file_); }

Datastack WqbFile::read_datastack(std::uint64_t stack_type, double file_version) {
  return Datastack::from_file(binary_file_, stack_type, file_version);
}

// Reads nothing yet. Sequences made from the same WqbFile share its position, so each record goes
// to just one of them.
DatastackSequence WqbFile::get_datastack_generator(std::uint64_t stack_type, double file_version) {
  return DatastackSequence(*this, stack_type, file_version);
}

std::vector<Datastack> WqbFile::read_all_datastacks(std::uint64_t stack_type, double file_version) {
  std::vector<Datastack> out;
  // Moving is fine here because the iterator replaces its current record on the next step. An
  // error other than the end of the file discards the records gathered so far.
  for (Datastack& d : get_datastack_generator(stack_type, file_version)) out.push_back(std::move(d));
  return out;
}

std::vector<TxDatastack> WqbFile::read_all_tx_datastacks(std::uint64_t stack_type, double file_version) {
  std::vector<TxDatastack> out;
  // One full record is held at a time, so memory grows only with the extracted parts.
  for (const Datastack& d : get_datastack_generator(stack_type, file_version)) {
    out.push_back(TxDatastack::from_datastack(d));
  }
  return out;
}

}  // namespace wqb::wqb_file
