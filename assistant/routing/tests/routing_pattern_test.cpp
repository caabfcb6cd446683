/*
 * Checks that a RoutingPattern built from a one-letter pattern reports itself as compiled.
 */
#include "assistant/routing/routing_pattern.hpp"

#include <gtest/gtest.h>

namespace tarvo::assistant {
namespace {

TEST(RoutingPattern, PlaceholderCompiles) { EXPECT_TRUE(RoutingPattern("a").compiled()); }

}  // namespace
}  // namespace tarvo::assistant
