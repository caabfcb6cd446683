#pragma once

// The index's tokenizer as the snippets call it: the full-text cursor's own
// inside a match, or one made from the tokenizer's name and arguments outside
// it. The snippets ask it only what it makes of each character.

#include <sqlite3.h>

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

}  // namespace tarvo::search
