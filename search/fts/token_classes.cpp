// Learning the tokenizer's classes from the tokenizer: each character of a
// page is written twice around an ASCII token character, and where the
// token the tokenizer then cuts starts and ends tells whether the character
// starts a token, only goes on with one, or separates.

#include "search/fts/token_classes.hpp"

#include "common/text/unicode.hpp"

#include <map>
#include <string>
#include <vector>

namespace tarvo::search {

namespace {

struct Cut {
  int start = 0;
  int end = 0;
};

int collect(void* context, int flags, const char*, int, int start, int end) {
  if ((flags & FTS5_TOKEN_COLOCATED) == 0) static_cast<std::vector<Cut>*>(context)->push_back({start, end});
  return SQLITE_OK;
}

// unicode61 never takes a NUL into a token, and no option string can hold
// one: the separator between the probes.
constexpr char kProbeSeparator = '\0';

bool reads_as_itself(std::uint32_t code) {
  return (code & 0xFFFFF800) != 0xD800 && (code & 0xFFFFFFFE) != 0xFFFE;
}

const TokenClasses::Page& no_classes() {
  static const TokenClasses::Page page{};
  return page;
}

}  // namespace

TokenClasses::TokenClasses() = default;
TokenClasses::~TokenClasses() = default;

int TokenClasses::fill(std::size_t index, const Tokenizer& tokenizer) {
  const std::lock_guard lock(mutex_);
  if (page(index) != nullptr) return SQLITE_OK;
  auto made = std::make_unique<Page>();
  int rc = SQLITE_OK;
  if (index == 0) {
    rc = fill_ascii(tokenizer, *made);
    if (rc == SQLITE_OK) rc = probe(0x80, kPageSize - 0x80, tokenizer, *made);
  } else {
    if (page(0) == nullptr) return SQLITE_MISUSE;
    const bool beyond = index == kPages - 1;
    rc = probe(beyond ? kCodeLimit : static_cast<std::uint32_t>(index) * kPageSize, beyond ? 1 : kPageSize,
               tokenizer, *made);
    if (beyond) made->fill((*made)[0]);
  }
  if (rc != SQLITE_OK) return rc;
  owned_[index] = std::move(made);
  pages_[index].store(owned_[index].get(), std::memory_order_release);
  return SQLITE_OK;
}

// ASCII characters are cut alone: the tokenizer reads each the same whether
// a token runs or not, so none only goes on with one.
int TokenClasses::fill_ascii(const Tokenizer& tokenizer, Page& page) {
  std::string text;
  for (int c = 1; c < 0x80; ++c) {
    text += static_cast<char>(c);
    text += kProbeSeparator;
  }
  std::vector<Cut> cuts;
  if (const int rc = tokenizer.tokenize(text.data(), static_cast<int>(text.size()), &cuts, &collect); rc != SQLITE_OK) {
    return rc;
  }
  for (const Cut& cut : cuts) {
    if (cut.end != cut.start + 1 || cut.start % 2 != 0) return SQLITE_ERROR;
    page[static_cast<std::size_t>(cut.start / 2 + 1)] = TokenClass::kToken;
  }
  for (int c = 1; c < 0x80 && token_start_ == 0; ++c) {
    if (page[static_cast<std::size_t>(c)] == TokenClass::kToken) token_start_ = static_cast<char>(c);
  }
  return token_start_ == 0 ? SQLITE_ERROR : SQLITE_OK;
}

// Each character C as "C t C" and a separator, t the ASCII token character:
// a token from the first C starts there; one from t that takes the second C
// goes on with it; a token of t alone leaves C a separator.
int TokenClasses::probe(std::uint32_t first, std::uint32_t count, const Tokenizer& tokenizer, Page& page) const {
  std::string text;
  struct Probe {
    std::uint32_t code;
    int at;
    int size;
  };
  std::vector<Probe> probes;
  for (std::uint32_t code = first; code < first + count; ++code) {
    if (!reads_as_itself(code)) continue;
    std::string character;
    common::append_utf8(character, static_cast<char32_t>(code));
    probes.push_back({code, static_cast<int>(text.size()), static_cast<int>(character.size())});
    text += character;
    text += token_start_;
    text += character;
    text += kProbeSeparator;
  }
  std::vector<Cut> cuts;
  if (const int rc = tokenizer.tokenize(text.data(), static_cast<int>(text.size()), &cuts, &collect); rc != SQLITE_OK) {
    return rc;
  }
  if (cuts.size() != probes.size()) return SQLITE_ERROR;
  for (std::size_t i = 0; i < probes.size(); ++i) {
    const Probe& probe = probes[i];
    const Cut& cut = cuts[i];
    const int both = probe.at + 2 * probe.size + 1;
    TokenClass& kind = page[probe.code % kPageSize];
    if (cut.start == probe.at && cut.end == both) {
      kind = TokenClass::kToken;
    } else if (cut.start == probe.at + probe.size && cut.end == both) {
      kind = TokenClass::kJoining;
    } else if (cut.start == probe.at + probe.size && cut.end == cut.start + 1) {
      kind = TokenClass::kSeparator;
    } else {
      return SQLITE_ERROR;
    }
  }
  return SQLITE_OK;
}

TokenClasses& shared_token_classes(std::span<const char* const> tokenizer) {
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<TokenClasses>> tables;
  std::string key;
  for (const char* part : tokenizer) {
    key += part;
    key += '\0';
  }
  const std::lock_guard lock(mutex);
  std::unique_ptr<TokenClasses>& table = tables[key];
  if (!table) table = std::make_unique<TokenClasses>();
  return *table;
}

CharacterClasses::CharacterClasses(TokenClasses& table, const Tokenizer& tokenizer)
    : table_(table), tokenizer_(tokenizer) {
  ascii_ = table_.page(0);
  if (ascii_ == nullptr) ascii_ = fill(0);
  if (ascii_ == nullptr) {
    ascii_ = &no_classes();
    return;
  }
  alphanumeric_ = true;
  for (int c = 0; c < 0x80; ++c) {
    const bool alphanumeric = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    alphanumeric_ = alphanumeric_ && ((*ascii_)[static_cast<std::size_t>(c)] == TokenClass::kToken) == alphanumeric;
  }
}

const TokenClasses::Page* CharacterClasses::fill(std::size_t index) {
  if (rc_ != SQLITE_OK) return nullptr;
  rc_ = table_.fill(index, tokenizer_);
  return rc_ == SQLITE_OK ? table_.page(index) : nullptr;
}

}  // namespace tarvo::search
