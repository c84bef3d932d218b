#include <gtest/gtest.h>

#include <expected>
#include <string>

// The toolchain must provide std::expected: every fallible step returns one.
TEST(Toolchain, HasExpected) {
  std::expected<int, std::string> e = std::unexpected(std::string("x"));
  EXPECT_FALSE(e.has_value());
}
