#include "base/context.h"

#include <gtest/gtest.h>

namespace quelt {
namespace {

TEST(WithContext, FailuresNameWhatWasBeingDoneSuccessesPassThrough) {
  Result<int> ok = with_context(Result<int>(7), "read app.json");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, 7);
  Result<void> inner = make_error("connection refused");
  Result<void> outer = with_context(with_context(inner, "no reply from Quelt"), "Quelt isn't answering there");
  ASSERT_FALSE(outer);
  EXPECT_EQ(outer.message(), "Quelt isn't answering there: no reply from Quelt: connection refused");
  EXPECT_TRUE(with_context(Result<void>(), "never shown"));
}

}  // namespace
}  // namespace quelt
