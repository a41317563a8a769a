#include "platform/errors/errors.h"
#include "platform/format/errorf.h"

#include <gtest/gtest.h>

namespace {

using platform::Error;
using platform::Errorf;
using platform::Is;
using platform::Join;
using platform::New;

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
  EXPECT_FALSE(Is(mid, other));
}

TEST(Errors, VDoesNotWrap) {
  const Error inner = New("inner");
  const Error outer = Errorf("outer: %v", inner);
  EXPECT_EQ(outer.Message(), "outer: inner");
  EXPECT_FALSE(Is(outer, inner));
}

TEST(Errors, IsComparesIdentityNotText) {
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

}  // namespace
