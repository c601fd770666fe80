/*
 * Checks how warning kinds relate and where an emitted warning goes. The innermost capture alive
 * on the emitting thread takes it, and with no capture it is printed to standard error. Captures
 * are scoped objects, so the blocks in these tests decide who receives what.
 */
#include "wqb_reader/file_readers/protocol/warnings.h"

#include <gtest/gtest.h>

#include <thread>

namespace wqb::protocol {
namespace {

TEST(Warnings, ProtocolKindsAreSiblingUserWarnings) {
  const WarningKind kinds[] = {WarningKind::ProtocolOptionalWarning, WarningKind::ProtocolMissingOptionWarning,
                               WarningKind::ProtocolValueWarning, WarningKind::ProtocolWaveformWarning,
                               WarningKind::ProtocolDeprecatedWarning};
  for (WarningKind a : kinds) {
    EXPECT_TRUE(is_kind_of(a, WarningKind::UserWarning));
    EXPECT_FALSE(is_kind_of(WarningKind::UserWarning, a));
    // Among these five a kind matches only itself, so asking a capture for one kind is not
    // answered by another.
    for (WarningKind b : kinds) EXPECT_EQ(is_kind_of(a, b), a == b);
  }
}

TEST(Warnings, CapturesNestAndDropWhatTheyHold) {
  WarningCapture outer;
  emit_warning(WarningKind::UserWarning, "first");
  {
    WarningCapture inner;
    emit_warning(WarningKind::ProtocolValueWarning, "inner");
    EXPECT_EQ(inner.warnings().size(), 1u);
    EXPECT_TRUE(inner.has(WarningKind::UserWarning));
    EXPECT_TRUE(inner.has(WarningKind::ProtocolValueWarning));
    EXPECT_FALSE(inner.has(WarningKind::ProtocolOptionalWarning));
  }
  // The inner capture has ended, so this one reaches outer again. "inner" was not handed on, which
  // leaves two warnings in outer.
  emit_warning(WarningKind::ProtocolMissingOptionWarning, "last");
  const std::vector<Warning> expected{{WarningKind::UserWarning, "first"},
                                      {WarningKind::ProtocolMissingOptionWarning, "last"}};
  EXPECT_EQ(outer.warnings(), expected);
  EXPECT_EQ(outer.messages(WarningKind::ProtocolMissingOptionWarning), std::vector<std::string>{"last"});
}

TEST(Warnings, CapturesSeeOnlyTheirOwnThread) {
  WarningCapture mine;
  std::thread other([] {
    WarningCapture theirs;
    emit_warning(WarningKind::UserWarning, "other thread");
    EXPECT_EQ(theirs.warnings().size(), 1u);
  });
  // Joining first makes sure the other thread has emitted its warning before mine is inspected.
  other.join();
  EXPECT_TRUE(mine.warnings().empty());
}

TEST(Warnings, DefaultSinkPrintsKindAndMessageToStandardError) {
  testing::internal::CaptureStderr();
  emit_warning(WarningKind::ProtocolValueWarning, "Bad values in Timing: LM_OnTime");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ProtocolValueWarning: Bad values in Timing: LM_OnTime\n");
}

}  // namespace
}  // namespace wqb::protocol
