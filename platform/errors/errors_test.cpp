/*
 * Checks error identity and wrapping, then Result with plain, non-default-constructible and
 * move-only types, including the misuses that abort. Links are tested through Is and text through
 * Message, because the two are independent: %v gives the same text as %w but no link. The death
 * tests run their statement in a child process and match what it writes to standard error.
 */
#include "platform/errors/errors.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/format/errorf.h"

namespace {

using platform::Error;
using platform::Errorf;
using platform::Is;
using platform::Join;
using platform::New;
using platform::Result;

TEST(Errors, EmptyIsSuccess) {
  Error none;
  EXPECT_FALSE(none);
  EXPECT_EQ(none.Message(), "");
  EXPECT_TRUE(New("x"));
}

TEST(Errors, ErrorfWrapsEveryW) {
  const Error inner = New("inner");
  const Error other = New("other");
  const Error mid = Errorf("mid %d: %w", 7, inner);
  const Error outer = Errorf("outer: %w; %w", mid, other);
  EXPECT_EQ(mid.Message(), "mid 7: inner");
  EXPECT_EQ(outer.Message(), "outer: mid 7: inner; other");
  EXPECT_TRUE(Is(outer, mid));
  EXPECT_TRUE(Is(outer, inner));  // two levels down
  EXPECT_TRUE(Is(outer, other));
  // Both are wrapped by `outer`, but siblings do not reach each other.
  EXPECT_FALSE(Is(mid, other));
}

TEST(Errors, VDoesNotWrap) {
  const Error inner = New("inner");
  const Error outer = Errorf("outer: %v", inner);
  EXPECT_EQ(outer.Message(), "outer: inner");
  EXPECT_FALSE(Is(outer, inner));
}

TEST(Errors, IsComparesIdentityNotText) {
  // Each New makes its own node, so equal text does not make equal errors, while a copy shares the
  // node and does match.
  const Error a = New("same");
  const Error b = New("same");
  EXPECT_FALSE(Is(a, b));
  Error copy = a;
  EXPECT_TRUE(Is(copy, a));
}

TEST(Errors, Join) {
  const Error a = New("list failed");
  const Error b = New("create failed");
  const Error both = Join(a, b);
  EXPECT_EQ(both.Message(), "list failed; create failed");
  EXPECT_TRUE(Is(both, a));
  EXPECT_TRUE(Is(both, b));
  const Error wrapped = Errorf("ctx: %w", both);
  EXPECT_TRUE(Is(wrapped, b));
  // Equality compares identity, so these two checks show that Join hands back the very same error,
  // not a new one with the same text.
  EXPECT_EQ(Join(Error(), b), b);
  EXPECT_EQ(Join(a, Error()), a);
}

TEST(Errors, Result) {
  platform::Result<int> ok(5);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok.value(), 5);
  platform::Result<int> bad(New("nope"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message(), "nope");
}

// No default constructor: a Result must not need one to hold an error.
struct Port {
  explicit Port(int n) : number(n) {}
  int number;
};

TEST(Errors, ResultOfATypeWithoutDefault) {
  static_assert(!std::is_default_constructible_v<Port>);
  Result<Port> ok(Port(5432));
  ASSERT_TRUE(ok.ok());
  EXPECT_FALSE(ok.error());
  EXPECT_EQ(ok.value().number, 5432);
  EXPECT_EQ(ok->number, 5432);
  EXPECT_EQ((*ok).number, 5432);
  // The failed Result leaves its optional empty, so no Port is ever constructed.
  Result<Port> bad(New("no port"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message(), "no port");
}

TEST(Errors, ResultDereferenceReachesTheHeldValue) {
  Result<std::string> r(std::string("abc"));
  *r += "d";
  EXPECT_EQ(r->size(), 4u);
  EXPECT_EQ(r.value(), "abcd");
  // A const reference selects the const overloads of * and ->.
  const Result<std::string>& view = r;
  EXPECT_EQ(*view, "abcd");
  EXPECT_EQ(view->front(), 'a');
}

// g++ 12 takes the empty optional inside a failed Result<unique_ptr> for a
// pointer that may be read uninitialised when it inlines the destructor.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
TEST(Errors, ResultOfAMoveOnlyType) {
  Result<std::unique_ptr<int>> r(std::make_unique<int>(7));
  Result<std::unique_ptr<int>> moved = std::move(r);
  ASSERT_TRUE(moved.ok());
  EXPECT_EQ(*moved.value(), 7);
  // On an rvalue, value() returns T&&, so the pointer can be moved out. On an lvalue it would have
  // to be copied, which unique_ptr forbids.
  std::unique_ptr<int> taken = std::move(moved).value();
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(*taken, 7);
  Result<std::unique_ptr<int>> bad(New("gone"));
  EXPECT_EQ(bad.error().Message(), "gone");
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

TEST(ErrorsDeathTest, ReadingTheValueOfAFailedResultStops) {
  // Being const, `bad` goes through the const accessors. The expected text is the error's own
  // message, printed just before the abort.
  const Result<Port> bad(New("no port"));
  EXPECT_DEATH((void)bad.value(), "no port");
  EXPECT_DEATH((void)*bad, "no port");
  EXPECT_DEATH((void)bad->number, "no port");
  // The moved, non-const Result covers the rvalue overload of value() as well.
  Result<std::unique_ptr<int>> gone(New("gone"));
  EXPECT_DEATH((void)std::move(gone).value(), "gone");
}

TEST(ErrorsDeathTest, AResultFromAnEmptyErrorStops) {
  // The constructor aborts first, so IgnoreError() is not reached; it only marks the value as
  // dropped for the compiler.
  EXPECT_DEATH(Result<int>(Error()).IgnoreError(), "empty Error");
}

Error Fails() { return New("dropped"); }
// The returned Error converts implicitly to a failed Result.
Result<int> FailsWithResult() { return New("dropped too"); }

TEST(Errors, IgnoreErrorDropsWithoutEffect) {
  // These statements compile under -Werror=unused-result only because they
  // say that the value is dropped.
  Fails().IgnoreError();
  FailsWithResult().IgnoreError();
  // decltype only inspects the type, so Fails() is not called here.
  static_assert(std::is_void_v<decltype(Fails().IgnoreError())>);
  const Error kept = Fails();
  // IgnoreError() changes nothing in the error, so its message can still be read afterwards.
  kept.IgnoreError();
  EXPECT_EQ(kept.Message(), "dropped");
}

}  // namespace
