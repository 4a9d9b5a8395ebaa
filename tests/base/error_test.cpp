/*
 * Checks errors that carry a cause, and the cancel handles that report such errors. Wrapping or
 * framing changes the message, while is() and code() still find the sentinel or system error
 * underneath. A CancelSource built from another source's handle follows that source, but
 * cancelling the derived one leaves its parent and siblings alone.
 */
#include "base/cancel.h"
#include "base/error.h"

#include <cerrno>
#include <thread>

#include <gtest/gtest.h>

namespace ostrel::base {
namespace {

TEST(Error, WrapKeepsCauseTestable) {
  const Error sentinel = Error::sentinel("the thing failed");
  Error wrapped = Error::wrap("MFT mapping", Error::wrap("record 0", sentinel));
  EXPECT_EQ(wrapped.message(), "MFT mapping: record 0: the thing failed");
  EXPECT_TRUE(wrapped.is(sentinel));
  // Another sentinel with the same text is a different error.
  EXPECT_FALSE(wrapped.is(Error::sentinel("the thing failed")));
}

TEST(Error, FramedKeepsCauseAndCode) {
  const Error sentinel = Error::sentinel("invalid record");
  // framed() takes its text as the whole message, where wrap() would add the cause's text after a
  // colon; the cause shows only through is() and code().
  Error e = Error::framed("invalid record: torn sector", sentinel);
  EXPECT_EQ(e.message(), "invalid record: torn sector");
  EXPECT_TRUE(e.is(sentinel));
  Error os = Error::framed("access unavailable (Permission denied); retry", Error::os(EACCES));
  EXPECT_EQ(os.code(), EACCES);
}

TEST(Error, OsCodeSurvivesWrapping) {
  Error e = Error::wrap("open /x", Error::os(ENOENT));
  EXPECT_EQ(e.code(), ENOENT);
  EXPECT_EQ(e.message(), "open /x: No such file or directory");
  EXPECT_EQ(Error("plain").code(), 0);
}

TEST(Cancel, DefaultHandleNeverFires) {
  Cancel c;
  EXPECT_FALSE(c.cancelled());
  EXPECT_TRUE(c.check().has_value());
}

TEST(Cancel, CarriesItsErrorAndFirstReasonWins) {
  CancelSource src;
  Cancel c = src.handle();
  EXPECT_FALSE(c.cancelled());
  src.cancel(Error("interrupted"));
  src.cancel(Error("later"));
  ASSERT_TRUE(c.cancelled());
  EXPECT_EQ(c.check().error().message(), "interrupted");
  EXPECT_TRUE(c.token().stop_requested());
}

TEST(Cancel, DerivedFiresWithParentButNotTheOtherWay) {
  CancelSource parent;
  CancelSource child(parent.handle());
  CancelSource other(parent.handle());
  // Cancelling without an argument gives the Cancelled() error, and the parent's later "stop" must
  // not replace it.
  other.cancel();
  EXPECT_TRUE(other.handle().cancelled());
  EXPECT_FALSE(parent.handle().cancelled());
  EXPECT_FALSE(child.handle().cancelled());
  parent.cancel(Error("stop"));
  EXPECT_TRUE(child.handle().cancelled());
  EXPECT_EQ(child.handle().err().message(), "stop");
  EXPECT_TRUE(other.handle().err().is(Cancelled()));
}

TEST(Cancel, ConcurrentCancelAndDerive) {
  CancelSource parent;
  std::jthread t([&] {
    for (int i = 0; i < 200; ++i) {
      // The parent may be cancelled before, during or after any of these rounds, so the answer is
      // dropped: both are right. Only the source derived after the cancel has a certain outcome.
      CancelSource child(parent.handle());
      (void)child.handle().cancelled();
    }
  });
  parent.cancel();
  t.join();
  CancelSource late(parent.handle());
  EXPECT_TRUE(late.handle().cancelled());
}

}  // namespace
}  // namespace ostrel::base
