/*
 * Pins how Error builds its chain: context() puts a new message outside the old ones, full_text()
 * and what() join them from the outside in, and the kind stays readable through the wrapping.
 * with_context is checked with a body that throws and with one that returns.
 */
#include "core/error.h"

#include <gtest/gtest.h>

#include "support/world_builder.h"

namespace corvane {
namespace {

TEST(Error, FullTextJoinsCauses) {
    Error e = Error("inner").context("middle").context("outer");
    EXPECT_EQ(e.full_text(), "outer: middle: inner");
    // message() gives one layer, the context added last, and cause() steps one layer inwards: from
    // "outer" it reaches "middle", not "inner".
    EXPECT_EQ(e.message(), "outer");
    EXPECT_STREQ(e.what(), "outer: middle: inner");
    ASSERT_NE(e.cause(), nullptr);
    EXPECT_EQ(e.cause()->message(), "middle");
}

TEST(Error, WithContextWrapsOnlyAnEscapingError) {
    EXPECT_EQ(test_support::error_of([] { with_context("ctx", []() -> int { fail("boom"); }); }), "ctx: boom");
    EXPECT_EQ(with_context("ctx", [] { return 5; }), 5);
}

// The kind that callers branch on stays with an error however it is wrapped.
TEST(Error, KindSurvivesWrapping) {
    const Error flush("I/O error");
    // with_kind returns a changed copy. `flush` keeps its kind, and the copy has no cause, so "I/O
    // error" is not doubled in the text.
    const Error unflushed = flush.with_kind(ErrorKind::rename_not_flushed);
    EXPECT_EQ(flush.kind(), ErrorKind::none);
    EXPECT_EQ(unflushed.full_text(), "I/O error");
    EXPECT_EQ(unflushed.cause(), nullptr);

    const Error wrapped = unflushed.context("commit").context("transfer");
    EXPECT_EQ(wrapped.kind(), ErrorKind::rename_not_flushed);
    EXPECT_EQ(wrapped.full_text(), "transfer: commit: I/O error");
    EXPECT_EQ(Error("commit", unflushed).kind(), ErrorKind::rename_not_flushed);

    ErrorKind thrown = ErrorKind::none;
    try {
        with_context("commit", [&] { throw unflushed; });
    } catch (const Error& e) {
        thrown = e.kind();
    }
    EXPECT_EQ(thrown, ErrorKind::rename_not_flushed);

    EXPECT_EQ(Error("full", ErrorKind::disk_full).context("x").kind(), ErrorKind::disk_full);
    EXPECT_EQ(Error("plain").context("x").kind(), ErrorKind::none);
}

}  // namespace
}  // namespace corvane
