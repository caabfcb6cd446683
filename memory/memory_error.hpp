#pragma once

// The error of every memory-store operation. Its display text is what the
// commands and tools hand on unchanged to the front end or the model, so the
// four prefixes below are part of what callers rely on.

#include "store/error.hpp"

#include <string>

namespace tarvo::memory {

class MemoryError {
 public:
  enum class Kind { Storage, Policy, Serialization, InvalidInput };

  // A database failure ("storage error: ...").
  static MemoryError storage(store::StoreError error);
  // A JSON reading or writing failure ("serialization error: ...").
  static MemoryError serialization(std::string text);
  // A refused argument ("invalid input: ...").
  static MemoryError invalid_input(std::string message);

  // Store errors met while propagating: a database failure is Storage
  // ("storage error: ..."), any other store error (a path the store cannot
  // hold, the store's JSON) is Policy, a failure of the store's own rules
  // ("policy error: ...").
  MemoryError(store::StoreError error);  // NOLINT(google-explicit-constructor)

  Kind kind() const { return kind_; }
  // The store error of Storage and Policy.
  const store::StoreError& store_error() const { return store_; }
  // The text of Serialization and InvalidInput.
  const std::string& text() const { return text_; }
  // A single-row query that found no row; readers that treat "no row" as
  // "none" ask this.
  bool is_no_row() const;

  std::string message() const;

  friend bool operator==(const MemoryError&, const MemoryError&) = default;

 private:
  MemoryError(Kind kind, store::StoreError store, std::string text);

  Kind kind_;
  store::StoreError store_;
  std::string text_;
};

// The display text of the error (the same as `error.message()`).
std::string fmt_memory_error(const MemoryError& error);

}  // namespace tarvo::memory
