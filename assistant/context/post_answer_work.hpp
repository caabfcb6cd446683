#pragma once

// Work a turn leaves for after its reply: what the window does not wait for
// (the embedding of the user's message for the message memory) goes on a
// list that the caller runs once it has answered. The caller sets the list
// on the turn's thread for the turn; without one the work is done in place,
// before the turn returns.

#include <functional>
#include <mutex>
#include <vector>

namespace tarvo::assistant {

class PostAnswerWork {
 public:
  void add(std::function<void()> work);
  // Runs what was added, in order, and forgets it.
  void run();

 private:
  std::mutex mutex_;
  std::vector<std::function<void()>> work_;
};

// Makes `work` (may be null) the calling thread's list while it lives.
class PostAnswerScope {
 public:
  explicit PostAnswerScope(PostAnswerWork* work);
  ~PostAnswerScope();
  PostAnswerScope(const PostAnswerScope&) = delete;
  PostAnswerScope& operator=(const PostAnswerScope&) = delete;

 private:
  PostAnswerWork* previous_;
};

// The calling thread's list, or null when the work is to be done in place.
PostAnswerWork* post_answer_work();

}  // namespace tarvo::assistant
