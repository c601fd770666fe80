/*
 * Routes warnings from reader code to one receiver per thread. A thread-local pointer names the
 * sink in force, and while it is null emit_warning falls back to a sink shared by all threads that
 * prints to standard error. A scope saves the pointer when it starts and puts it back when it
 * ends, so scopes must end in the reverse order of their creation. A capture is itself a sink and
 * holds such a scope on itself.
 */
#include "wqb_reader/file_readers/protocol/warnings.h"

#include <cstdio>

namespace wqb::protocol {
namespace {

class StandardErrorSink : public WarningSink {
 public:
  void receive(const Warning& warning) override {
    std::fprintf(stderr, "%s: %s\n", std::string(warning_kind_name(warning.kind)).c_str(), warning.message.c_str());
  }
};

StandardErrorSink& default_sink() {
  static StandardErrorSink sink;
  return sink;
}

thread_local WarningSink* current_sink = nullptr;

}  // namespace

// Asymmetric: ProtocolValueWarning is a kind of UserWarning, but UserWarning is not a kind of
// ProtocolValueWarning.
bool is_kind_of(WarningKind kind, WarningKind base) { return kind == base || base == WarningKind::UserWarning; }

std::string_view warning_kind_name(WarningKind kind) {
  switch (kind) {
    case WarningKind::UserWarning:
      return "UserWarning";
    case WarningKind::ProtocolOptionalWarning:
      return "ProtocolOptionalWarning";
    case WarningKind::ProtocolMissingOptionWarning:
      return "ProtocolMissingOptionWarning";
    case WarningKind::ProtocolValueWarning:
      return "ProtocolValueWarning";
    case WarningKind::ProtocolWaveformWarning:
      return "ProtocolWaveformWarning";
    case WarningKind::ProtocolDeprecatedWarning:
      return "ProtocolDeprecatedWarning";
  }
  return "UserWarning";
}

void emit_warning(WarningKind kind, std::string message) {
  WarningSink* sink = current_sink ? current_sink : &default_sink();
  sink->receive(Warning{kind, std::move(message)});
}

ScopedWarningSink::ScopedWarningSink(WarningSink& sink) : previous_(current_sink) { current_sink = &sink; }

ScopedWarningSink::~ScopedWarningSink() { current_sink = previous_; }

// Member order matters: scope_ comes after warnings_, so the list exists before this sink is in
// force and outlives it.
WarningCapture::WarningCapture() : scope_(*this) {}

WarningCapture::~WarningCapture() = default;

void WarningCapture::receive(const Warning& warning) { warnings_.push_back(warning); }

std::vector<std::string> WarningCapture::messages(WarningKind kind) const {
  std::vector<std::string> out;
  for (const Warning& w : warnings_) {
    // Exact match, unlike has(): messages(UserWarning) leaves out a captured ProtocolValueWarning.
    if (w.kind == kind) out.push_back(w.message);
  }
  return out;
}

bool WarningCapture::has(WarningKind kind) const {
  for (const Warning& w : warnings_) {
    if (is_kind_of(w.kind, kind)) return true;
  }
  return false;
}

}  // namespace wqb::protocol
