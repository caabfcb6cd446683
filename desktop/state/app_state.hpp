#pragma once

// The desktop program's own state that every command and every long-running
// worker reaches. Start-up creates it once, before the shell runs; nothing in
// it is replaced afterwards, and it lives until the process exits.

#include "assistant/turn/chat_cancellation.hpp"
#include "common/concurrency/channel.hpp"
#include "common/concurrency/poison_mutex.hpp"
#include "common/concurrency/thread.hpp"
#include "desktop/background/progress.hpp"
#include "desktop/background/semantic_index_load.hpp"
#include "desktop/background/work_gate.hpp"
#include "desktop/state/running_chat.hpp"
#include "desktop/store/reader_pool.hpp"
#include "desktop/store/shared_store.hpp"
#include "desktop/update/updates.hpp"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace tarvo::desktop {

// The messages of the wake-up and stop channels carry nothing.
using Signal = std::monostate;

// The continuous file reconciler: its stop channel and its thread. Releasing
// the handle sends one stop message, closes the channel and lets the thread
// run out by itself; nobody joins it.
class ReconcilerHandle {
 public:
  ReconcilerHandle(common::Sender<Signal> stop, common::NamedThread thread);
  ReconcilerHandle(ReconcilerHandle&& other) noexcept;
  ReconcilerHandle& operator=(ReconcilerHandle&&) = delete;
  ReconcilerHandle(const ReconcilerHandle&) = delete;
  ReconcilerHandle& operator=(const ReconcilerHandle&) = delete;
  ~ReconcilerHandle();

 private:
  std::optional<common::Sender<Signal>> stop_;
  common::NamedThread thread_;
};

using RunningChats = common::PoisonMutex<std::map<std::string, RunningChat, std::less<>>>;

class AppState {
 public:
  AppState(SharedStore store, std::shared_ptr<UiReaderPool> ui_readers);
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // Offers the memory learner a wake-up without waiting; one already pending
  // is enough, and without a learner nothing happens.
  void wake_learner();

  // Sending end of the learner's wake-up channel (capacity 1); absent when
  // background work is paused or the learner could not start.
  std::optional<common::Sender<Signal>> learner_wake;
  // Absent when background work is paused or the reconciler could not start.
  std::optional<ReconcilerHandle> reconciler;
  // Shared with the memory learner and every token.
  WorkGateHandle work_gate = std::make_shared<WorkGate>();
  // The start-up writer connection; also handed to the reconciler and the
  // learner.
  SharedStore store;
  // The four read-only connections of the windows, the database path that
  // jobs open their own writer on, and the conversation gates.
  std::shared_ptr<UiReaderPool> ui_readers;
  ProgressHandle progress = std::make_shared<ProgressRegistry>();
  // Window label -> the chat running in that window.
  RunningChats running_chats;
  // The self-update state. The shell keeps it as state of its own next to
  // this one; it is reached from here.
  std::shared_ptr<Updates> updates = std::make_shared<Updates>();
  // The read of the semantic search's copy once someone is signed in. Its
  // end waits for the read, so it goes first, before the store it reads.
  SemanticIndexLoad semantic_index_load;
};

}  // namespace tarvo::desktop
