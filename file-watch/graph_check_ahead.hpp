#pragma once

// The graph checks of a scan's unchanged files, made ahead of the scan's
// writer on reader connections of their own: most of a rescan's time is
// reading and comparing what is already current, and readers need not wait
// for the writer's lock. The writer takes a batch's result when it comes to
// the batch and writes only the run marks the readers found.

#include "file-watch/root_scan.hpp"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

namespace tarvo::file_watch {

class GraphCheckAhead {
 public:
  // Checks `ids` in batches of `per_batch`, the first from `ids`' start, on
  // up to `readers` connections of `database`, never more than a few
  // batches past the last one taken.
  GraphCheckAhead(const DocumentGraph& graph, const std::filesystem::path& database, std::span<const std::int64_t> ids,
                  std::size_t per_batch, std::optional<std::int64_t> run_id, std::size_t readers);
  // Stops the readers after the batches they are checking.
  ~GraphCheckAhead();
  GraphCheckAhead(const GraphCheckAhead&) = delete;
  GraphCheckAhead& operator=(const GraphCheckAhead&) = delete;

  // What the check of the batch that starts `offset` files after the first
  // found, once it is done; nothing for an offset where no batch starts or
  // for a batch that could not be checked.
  std::optional<memory::DocumentGraphMarks> take(std::size_t offset);
  // Whether `take(offset)` would return at once.
  bool ready(std::size_t offset);

 private:
  enum class State { Waiting, Checked, Failed };
  struct Slot {
    State state = State::Waiting;
    memory::DocumentGraphMarks marks;
  };

  void read();
  // The batch a reader checks next; nothing once it is to stop.
  std::optional<std::size_t> claim();
  void settle(std::size_t batch, std::optional<memory::DocumentGraphMarks> marks);

  const DocumentGraph& graph_;
  const std::filesystem::path database_;
  const std::vector<std::int64_t> ids_;
  const std::size_t per_batch_;
  const std::optional<std::int64_t> run_id_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Slot> slots_;
  std::size_t next_ = 0;
  std::size_t taken_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> readers_;
};

}  // namespace tarvo::file_watch
