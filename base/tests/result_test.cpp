/*
 * Exercises Result through small helpers: parse_digit fails on anything outside '0'..'9', sum_two
 * chains two TRY calls, and check_positive with doubled_if_positive covers TRY on a Result<void>.
 * The tests check the forwarded message, a move-only payload and MUST's abort.
 */
#include "base/result.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace {

orvu::Result<int> parse_digit(char c) {
    if (c < '0' || c > '9') return orvu::Error::from(std::string("not a digit: ") + c);
    return c - '0';
}

orvu::Result<int> sum_two(const char* text) {
    // For "3x" this TRY yields 3, and the next one returns the error for 'x' from sum_two before b
    // is ever set.
    int a = TRY(parse_digit(text[0]));
    int b = TRY(parse_digit(text[1]));
    return a + b;
}

orvu::Result<void> check_positive(int v) {
    if (v <= 0) return orvu::Error::from("not positive");
    return {};
}

orvu::Result<int> doubled_if_positive(int v) {
    TRY(check_positive(v));
    return v * 2;
}

TEST(Result, TryForwardsTheFirstErrorAndYieldsValues) {
    EXPECT_EQ(sum_two("34").value(), 7);
    auto bad = sum_two("3x");
    ASSERT_TRUE(bad.is_error());
    EXPECT_EQ(bad.error().message, "not a digit: x");
    EXPECT_EQ(doubled_if_positive(4).value(), 8);
    EXPECT_EQ(doubled_if_positive(0).error().message, "not positive");
}

TEST(Result, HoldsMoveOnlyValues) {
    orvu::Result<std::unique_ptr<int>> r = std::make_unique<int>(5);
    ASSERT_TRUE(r.has_value());
    auto p = r.release_value();
    EXPECT_EQ(*p, 5);
}

TEST(Result, MustAbortsOnError) {
    // EXPECT_DEATH runs the statement in a child process and matches its stderr against the prefix
    // that verification_failed prints.
    EXPECT_DEATH({ (void)MUST(parse_digit('z')); }, "VERIFY failed");
    EXPECT_EQ(MUST(parse_digit('9')), 9);
}

}  // namespace
