/*
 * Builds errors of four kinds and renders each with its prefix. Storage and Policy keep their
 * detail in the store error, the other two in the text, and message() picks the source by kind.
 */
#include "memory/memory_error.hpp"

#include <utility>

namespace tarvo::memory {

MemoryError::MemoryError(Kind kind, store::StoreError store, std::string text)
    : kind_(kind), store_(std::move(store)), text_(std::move(text)) {}

MemoryError::MemoryError(store::StoreError error)
    : MemoryError(error.kind() == store::StoreError::Kind::Sqlite ? Kind::Storage : Kind::Policy, std::move(error),
                  {}) {}

// Gives Storage whatever the kind of the store error, unlike the converting constructor, which
// looks at it.
MemoryError MemoryError::storage(store::StoreError error) {
  return MemoryError(Kind::Storage, std::move(error), {});
}

MemoryError MemoryError::serialization(std::string text) {
  return MemoryError(Kind::Serialization, store::StoreError::other({}), std::move(text));
}

MemoryError MemoryError::invalid_input(std::string message) {
  return MemoryError(Kind::InvalidInput, store::StoreError::other({}), std::move(message));
}

// The kind is tested first because Serialization and InvalidInput carry a store error that is only
// a filler.
bool MemoryError::is_no_row() const {
  return kind_ == Kind::Storage && store_.is_no_row();
}

std::string MemoryError::message() const {
  switch (kind_) {
    case Kind::Storage:
      return "storage error: " + store_.message();
    case Kind::Policy:
      return "policy error: " + store_.message();
    case Kind::Serialization:
      return "serialization error: " + text_;
    case Kind::InvalidInput:
      return "invalid input: " + text_;
  }
  return {};
}

std::string fmt_memory_error(const MemoryError& error) { return error.message(); }

}  // namespace tarvo::memory
