// The recorded-warning channel of the system-file reader.
//
// Readers report problems inside well-formed text as warnings (a kind and a
// message) instead of failing. A warning goes to the sink in force on the
// emitting thread: the innermost live WarningCapture or ScopedWarningSink,
// else the default sink, which prints to standard error. Scopes nest and are
// thread-local, so captures of one thread never see another thread's warnings.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace wqb::protocol {

// UserWarning is the base kind; the five protocol kinds are siblings that each
// specialise it directly.
enum class WarningKind {
  UserWarning,
  ProtocolOptionalWarning,
  ProtocolMissingOptionWarning,
  ProtocolValueWarning,
  ProtocolWaveformWarning,
  ProtocolDeprecatedWarning,
};

// True when `kind` is `base` or a specialisation of it.
bool is_kind_of(WarningKind kind, WarningKind base);
std::string_view warning_kind_name(WarningKind kind);

struct Warning {
  WarningKind kind = WarningKind::UserWarning;
  std::string message;
  bool operator==(const Warning&) const = default;
};

class WarningSink {
 public:
  virtual ~WarningSink() = default;
  virtual void receive(const Warning& warning) = 0;
};

// Hands a warning to the sink in force on this thread.
void emit_warning(WarningKind kind, std::string message);

// Puts a caller's sink in force for the scope's lifetime.
class ScopedWarningSink {
 public:
  explicit ScopedWarningSink(WarningSink& sink);
  ~ScopedWarningSink();
  ScopedWarningSink(const ScopedWarningSink&) = delete;
  ScopedWarningSink& operator=(const ScopedWarningSink&) = delete;

 private:
  WarningSink* previous_;
};

// Records every warning emitted on this thread while it lives, in emission
// order; nothing reaches the earlier sink.
class WarningCapture : private WarningSink {
 public:
  WarningCapture();
  ~WarningCapture() override;
  WarningCapture(const WarningCapture&) = delete;
  WarningCapture& operator=(const WarningCapture&) = delete;

  const std::vector<Warning>& warnings() const { return warnings_; }
  // Messages of the captured warnings of exactly this kind, in order.
  std::vector<std::string> messages(WarningKind kind) const;
  bool has(WarningKind kind) const;

 private:
  void receive(const Warning& warning) override;
  std::vector<Warning> warnings_;
  ScopedWarningSink scope_;
};

}  // namespace wqb::protocol
