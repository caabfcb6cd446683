#pragma once

// The computer-use agent's activity status as the chat turn reaches it: one
// sink shared behind a mutex, which the turn feeds phase updates (the wait
// for the next model response) while Computer Use is active. What the
// activity panel shows from them is the agent's own business. A sink that
// failed while holding the mutex leaves it poisoned, and later updates are
// dropped.

#include "common/concurrency/poison_mutex.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tarvo::cua_client {

struct PhaseStatusUpdate {
  std::string phase;
  std::string text;
  std::uint8_t state = 0;

  friend bool operator==(const PhaseStatusUpdate&, const PhaseStatusUpdate&) = default;
};

using ActivityStatusSink = std::function<void(const PhaseStatusUpdate&)>;
using ActivityStatusHandle = std::shared_ptr<common::PoisonMutex<ActivityStatusSink>>;

}  // namespace tarvo::cua_client
