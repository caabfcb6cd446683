#pragma once

// Task diagnostics: at the end of each chat turn the turn engine hands over a
// description of the turn, which the "tarvo-diagnostics" thread uploads in the
// background. The turn never waits for the network and never hears about a
// failure.

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>

namespace tarvo::account {

// Items waiting for the uploader; one more handed over is dropped.
inline constexpr std::size_t kDiagnosticsQueueCapacity = 32;
// Each upload, from connection to answer.
inline constexpr std::chrono::milliseconds kDiagnosticsUploadTimeout{3'000};

// Queues `diagnostics` for upload with the current session's token when a
// verified session is held; otherwise, or when the queue is full, drops it
// silently. Never blocks on the queue or the network.
void submit_turn_diagnostics(nlohmann::json diagnostics);

}  // namespace tarvo::account
