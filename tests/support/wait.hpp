#pragma once

// Waiting on a condition with a generous bound instead of sleeping for a
// guessed time: the test goes on as soon as the condition holds.

#include <chrono>
#include <functional>

namespace tarvo::testing {

// Polls `condition` every 10 ms until it holds (true) or `limit` has passed
// (false).
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace tarvo::testing
