#pragma once

// The semantic search's in-memory copy of the file vectors, read on a thread
// of its own once a verified account is signed in (only a signed-in question
// searches it): when the windows first ask for the account's status after
// start, and after a sign-in. The first question then does not wait for it.

#include "common/concurrency/thread.hpp"
#include "desktop/store/shared_store.hpp"

#include <mutex>
#include <optional>

namespace tarvo::desktop {

class SemanticIndexLoad {
 public:
  SemanticIndexLoad() = default;
  SemanticIndexLoad(const SemanticIndexLoad&) = delete;
  SemanticIndexLoad& operator=(const SemanticIndexLoad&) = delete;
  // Waits for a read under way.
  ~SemanticIndexLoad();

  // Starts the read of the database of `store`, the writer, for the model
  // and vector length the account's configuration publishes, after the
  // relabelling of stored rows that a question would make first. Nothing when nobody verified is signed in, no model is
  // configured, or a read is under way or has been made. A thread that
  // cannot be made, or a read that fails, is logged and leaves the read to
  // the first question.
  void start(const SharedStore& store);

  // Waits for a read under way to end.
  void wait();

 private:
  std::mutex mutex_;
  bool reading_ = false;
  bool read_ = false;
  std::optional<common::NamedThread> thread_;
};

}  // namespace tarvo::desktop
