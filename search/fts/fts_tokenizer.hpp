#pragma once

// The index's tokenizer as the snippets call it: the full-text cursor's own
// inside a match, or one made from the tokenizer's name and arguments outside
// it. The snippets ask it only what it makes of each character.

#include "store/connection.hpp"
#include "store/error.hpp"

#include <sqlite3.h>
#include <tl/expected.hpp>

#include <memory>
#include <span>

namespace tarvo::search {

using TokenCallback = int (*)(void*, int, const char*, int, int, int);

class Tokenizer {
 public:
  virtual ~Tokenizer() = default;
  virtual int tokenize(const char* text, int size, void* context, TokenCallback on_token) const = 0;
};

class CursorTokenizer final : public Tokenizer {
 public:
  CursorTokenizer(const Fts5ExtensionApi* api, Fts5Context* fts) : api_(api), fts_(fts) {}
  int tokenize(const char* text, int size, void* context, TokenCallback on_token) const override {
    return api_->xTokenize(fts_, text, size, context, on_token);
  }

 private:
  const Fts5ExtensionApi* api_;
  Fts5Context* fts_;
};

class NamedTokenizer final : public Tokenizer {
 public:
  NamedTokenizer(fts5_tokenizer methods, Fts5Tokenizer* instance) : methods_(methods), instance_(instance) {}
  NamedTokenizer(const NamedTokenizer&) = delete;
  NamedTokenizer& operator=(const NamedTokenizer&) = delete;
  ~NamedTokenizer() override { methods_.xDelete(instance_); }

  int tokenize(const char* text, int size, void* context, TokenCallback on_token) const override {
    return methods_.xTokenize(instance_, context, FTS5_TOKENIZE_AUX, text, size, on_token);
  }

 private:
  fts5_tokenizer methods_;
  Fts5Tokenizer* instance_;
};

// The connection's full-text module.
tl::expected<fts5_api*, store::StoreError> fts5_of(store::Connection& connection);

// The tokenizer `tokenizer` names, its first entry the name and the rest its
// arguments, as a full-text table declares it.
tl::expected<std::unique_ptr<NamedTokenizer>, store::StoreError> open_tokenizer(
    store::Connection& connection, std::span<const char* const> tokenizer);

}  // namespace tarvo::search
