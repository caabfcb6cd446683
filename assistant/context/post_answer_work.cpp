/*
 * Keeps a list of deferred work and a per-thread pointer to the current list, which scopes set and
 * restore.
 */
#include "assistant/context/post_answer_work.hpp"

#include <utility>

namespace tarvo::assistant {
namespace {

thread_local PostAnswerWork* current_work = nullptr;

}  // namespace

void PostAnswerWork::add(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  work_.push_back(std::move(work));
}

void PostAnswerWork::run() {
  std::vector<std::function<void()>> taken;
  {
    std::lock_guard lock(mutex_);
    taken = std::exchange(work_, {});
  }
  // Runs outside the lock, so work may itself call add; what it adds waits for the next run.
  for (auto& work : taken) work();
}

PostAnswerScope::PostAnswerScope(PostAnswerWork* work) : previous_(std::exchange(current_work, work)) {}

PostAnswerScope::~PostAnswerScope() { current_work = previous_; }

PostAnswerWork* post_answer_work() { return current_work; }

}  // namespace tarvo::assistant
