#pragma once

// A model response whose head has arrived and whose body is still to be read,
// handed out by the blocking runner and by the stream resume. Its owner (the
// turn's response handling) reads the body through wait_for_cancel_flag,
// keeps the counters below up to date, closes `body_stage`, and drops the
// record, which closes the connection. Dropped with its stage still open, the
// stage ends "interrupted".

#include "assistant/model/model_client.hpp"
#include "assistant/model/model_exchange.hpp"
#include "documents/timing/task_timing.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tarvo::assistant {

struct ModelResponse {
  OpenResponse response;
  // The current body chunk not yet handed to the reader, and how much of it
  // has been handed out.
  std::string chunk;
  std::size_t chunk_position = 0;
  // The Idempotency-Key of a new request; absent on a resumed stream.
  std::optional<std::string> idempotency_key;
  // The response's id once known; given on a resumed stream.
  std::optional<std::string> response_id;
  // When the reader next checks the status of a background response.
  std::optional<std::chrono::steady_clock::time_point> status_check_due;
  // "http.response_body", or "http.resumed_body" on a resumed stream.
  documents::StageGuard body_stage;
  ModelClient client;
  std::uint64_t bytes_received = 0;
  std::uint64_t chunks_received = 0;
  std::uint64_t wait_total_us = 0;    // time spent waiting for chunks
  std::uint64_t wait_longest_us = 0;  // the longest single wait
  bool ended = false;                 // the body ended normally
  bool failed = false;                // reading the body failed
};

}  // namespace tarvo::assistant
