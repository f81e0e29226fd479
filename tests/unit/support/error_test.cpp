/*
 * Tests the Go-style error value and Result<T>. A default error is nil, false and empty. Wrap
 * keeps the error it wraps, so Is can compare identity along the chain and As can find a typed
 * value inside it. Result holds either a value or an error.
 */
#include "support/error.h"
#include "support/result.h"

#include <gtest/gtest.h>

namespace quorvex::support {
namespace {

// Any type with an Error() method can be wrapped, or stored in a Result as its error, as Coded
// shows.
struct Coded {
  std::string code;
  std::string Error() const { return code; }
};

TEST(Error, NilAndText) {
  error nil;
  EXPECT_FALSE(nil);
  EXPECT_EQ(nil.Error(), "");
  EXPECT_TRUE(nil == nullptr);
  EXPECT_EQ(New("x").Error(), "x");
}

TEST(Error, IdentityThroughWrapChain) {
  const error sentinel = New("not found");
  error twice = Wrap("outer", Wrap("inner", sentinel));
  EXPECT_TRUE(Is(twice, sentinel));
  EXPECT_TRUE(Is(sentinel, sentinel));
  EXPECT_FALSE(Is(twice, New("not found")));  // same text, other identity
  // A copy keeps the identity of the error it came from.
  error copy = sentinel;
  EXPECT_TRUE(Is(copy, sentinel));
  // Two nil errors count as the same, and nil never matches a set error.
  EXPECT_TRUE(Is(error(), error()));
  EXPECT_FALSE(Is(sentinel, error()));
}

TEST(Error, AsFindsTypedValueInChain) {
  error err = Wrap("while uploading", Coded{"ERR::ZIP::UPL"});
  const Coded* coded = As<Coded>(err);
  ASSERT_NE(coded, nullptr);
  EXPECT_EQ(coded->code, "ERR::ZIP::UPL");
  EXPECT_EQ(As<Coded>(New("plain")), nullptr);
  EXPECT_EQ(As<Coded>(error()), nullptr);
}

TEST(Result, ValueOrError) {
  Result<int> good = 7;
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 7);
  Result<int> bad = New("nope");
  EXPECT_FALSE(bad.ok());
  EXPECT_EQ(bad.err().Error(), "nope");
  EXPECT_EQ(bad.value_or(3), 3);
  Result<std::string> fromTyped = Coded{"ERR"};
  EXPECT_EQ(fromTyped.err().Error(), "ERR");
}

}  // namespace
}  // namespace quorvex::support
