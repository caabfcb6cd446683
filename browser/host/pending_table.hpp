#pragma once

// The requests that wait for the extension's answer, by request id. Each
// waiter holds a reply slot that takes one answer; the reader thread hands
// an answer to the slot registered under its id and takes the entry out.

#include "browser/bridge/host_records.hpp"

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tarvo::browser::host {

class ReplySlot {
 public:
  // The answer, or nothing when the time ran out or the slot was closed (its
  // entry replaced or removed) before one came.
  std::optional<BrowserResponse> wait_for(std::chrono::milliseconds limit);

 private:
  friend class PendingTable;
  void deliver(BrowserResponse answer);
  void close();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<BrowserResponse> answer_;
  bool closed_ = false;
};

class PendingTable {
 public:
  // Enters a fresh slot under `id`. An earlier waiter under the same id is
  // closed: it takes the deadline path, as a request whose answer cannot
  // reach it any more.
  std::shared_ptr<ReplySlot> register_pending(const std::string& id);
  // Takes `slot` out of the table if it is still the one under `id`, so a
  // waiter giving up never takes a later request's slot with it.
  void remove_pending(const std::string& id, const std::shared_ptr<ReplySlot>& slot);
  // Hands `answer` to the waiter under its id; an answer nobody waits for
  // is dropped.
  void deliver(BrowserResponse answer);

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<ReplySlot>> waiting_;
};

}  // namespace tarvo::browser::host
