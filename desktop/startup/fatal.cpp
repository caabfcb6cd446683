/*
 * Keeps one undo callback behind a mutex and, at a fatal stop, runs it before the failure is
 * written out.
 */
#include "desktop/startup/fatal.hpp"

#include "common/logging/logging.hpp"
#include "desktop/startup/log_target.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <utility>

namespace tarvo::desktop {

namespace {

std::mutex undo_mutex;
std::function<void()> undo_before_exit;

}  // namespace

void undo_at_fatal_stop(std::function<void()> undo) {
  std::lock_guard lock(undo_mutex);
  undo_before_exit = std::move(undo);
}

void fatal_stop(std::string_view label, std::string_view detail) {
  std::function<void()> undo;
  {
    std::lock_guard lock(undo_mutex);
    // Emptying the slot under the lock keeps two threads that stop together from both running the
    // undo, which runs with the mutex free.
    undo = std::exchange(undo_before_exit, nullptr);
  }
  if (undo) undo();
  const std::string line = fmt::format("{}: {}", label, detail);
  common::logger(kLogTarget)->critical("{}", line);
  common::flush_logs();
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(nullptr);
  ::_exit(kFatalExitCode);
}

}  // namespace tarvo::desktop
