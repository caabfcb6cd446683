// Builds document contexts: samples an outline and up to eight units of a
// structured document, picks from each unit the densest piece of text that
// fits its share of the token budget, and renders the header, the outline
// and the excerpts into the text the classifier reads.

#include "search/context/document_context.hpp"

#include "common/text/ascii.hpp"
#include "common/json/json_writer.hpp"
#include "common/text/model_tokens.hpp"
#include "common/text/unicode.hpp"
#include "platform/files/file_status.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace tarvo::search {

namespace {

constexpr std::array<std::string_view, 11> kStructuredExtensions = {
    "md", "markdown", "txt", "pdf", "odt", "odp", "ods", "docx", "pptx", "xlsx", "epub",
};

constexpr std::size_t kSpreadCount = 8;
constexpr std::size_t kBoilerplateLineCharacters = 120;
constexpr std::int64_t kBoilerplateMinimumUnits = 3;
constexpr std::size_t kOutlineTitleCharacters = 96;
constexpr std::uint64_t kOutlineTokenBudget = 256;
constexpr std::uint64_t kMinimumUnitBudget = 24;
constexpr std::uint64_t kUnitBudgetMargin = 10;
constexpr std::size_t kCandidateCharacters = 360;
constexpr std::size_t kMinimumAlphanumerics = 3;
constexpr std::size_t kNearDuplicateWords = 20;
constexpr std::size_t kNearDuplicatePercent = 85;
constexpr std::size_t kLabelCharacters = 48;
constexpr std::size_t kParagraphCharacters = 420;

bool is_numeric(char32_t c) {
  const auto type = u_charType(static_cast<UChar32>(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

template <class Predicate>
bool all_scalars(std::string_view text, Predicate predicate) {
  for (std::size_t at = 0; at < text.size();) {
    if (!predicate(common::next_scalar(text, at))) return false;
  }
  return true;
}

std::size_t count_alphanumerics(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size();) count += common::is_alphanumeric(common::next_scalar(text, at));
  return count;
}

// Lines split at line feeds, a carriage return before one removed; a final
// line feed ends the last line rather than starting an empty one.
std::vector<std::string_view> body_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(at));
      break;
    }
    std::string_view line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

// The units a context is drawn from, read alike: a structured document's,
// or the lines of a line document where they lie in its text, so that a
// long text is not first copied into a unit per line.
class StructuredUnits {
 public:
  explicit StructuredUnits(const std::vector<extract::StructuredUnit>& units) : units_(units) {}
  std::size_t size() const { return units_.size(); }
  std::uint32_t number(std::size_t index) const { return units_[index].number; }
  std::string_view body(std::size_t index) const { return units_[index].body; }
  std::string_view label(std::size_t index) const { return units_[index].label; }

 private:
  const std::vector<extract::StructuredUnit>& units_;
};

// Numbered from 1 and labelled as extract_line_units numbers and labels its
// units.
class LineUnits {
 public:
  explicit LineUnits(const extract::LineDocument& document) : document_(document) {}
  std::size_t size() const { return document_.lines.size(); }
  std::uint32_t number(std::size_t index) const { return static_cast<std::uint32_t>(index + 1); }
  std::string_view body(std::size_t index) const { return document_.line(index); }
  std::string label(std::size_t index) const { return extract::unit_label(kLineUnitKind, number(index)); }

 private:
  const extract::LineDocument& document_;
};

// A body text's lines cut into pieces of at most 420 characters, each a
// view into the body, numbered from 1 and labelled "line L chars A–B".
class TextPieces {
 public:
  explicit TextPieces(std::string_view body) {
    std::size_t line_number = 0;
    for (std::string_view line : body_lines(body)) {
      ++line_number;
      std::size_t first = 1;
      for (std::string_view piece : split_evidence_pieces(line)) {
        pieces_.push_back({.text = piece, .line = line_number, .first = first});
        first += common::scalar_count(piece);
      }
    }
  }
  std::size_t size() const { return pieces_.size(); }
  std::uint32_t number(std::size_t index) const { return static_cast<std::uint32_t>(index + 1); }
  std::string_view body(std::size_t index) const { return pieces_[index].text; }
  std::string label(std::size_t index) const {
    const Piece& piece = pieces_[index];
    return fmt::format("line {} chars {}\u2013{}", piece.line, piece.first,
                       piece.first - 1 + common::scalar_count(piece.text));
  }

 private:
  struct Piece {
    std::string_view text;
    std::size_t line = 0;
    // The piece's first character's position in its line, from 1.
    std::size_t first = 0;
  };
  std::vector<Piece> pieces_;
};

// The lower-cased runs of alphabetic characters.
std::unordered_set<std::string> word_set(std::string_view text) {
  std::unordered_set<std::string> words;
  std::optional<std::size_t> run;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = at;
    const bool alphabetic = u_isUAlphabetic(static_cast<UChar32>(common::next_scalar(text, at)));
    if (alphabetic && !run) run = start;
    if (!alphabetic && run) {
      words.insert(common::to_lower_full(text.substr(*run, start - *run)));
      run.reset();
    }
  }
  if (run) words.insert(common::to_lower_full(text.substr(*run)));
  return words;
}

bool near_duplicate(const std::unordered_set<std::string>& a, const std::unordered_set<std::string>& b) {
  if (a.size() < kNearDuplicateWords || b.size() < kNearDuplicateWords) return false;
  std::size_t common_words = 0;
  for (const auto& word : a) common_words += b.contains(word);
  const std::size_t either = a.size() + b.size() - common_words;
  return common_words * 100 >= either * kNearDuplicatePercent;
}

// The lower-cased short lines that recur in at least 3 units and in at least
// half of them: page headers and footers, which say nothing of the document.
// A line counts once for each unit with it in each spelling of its case.
//
// A document of a unit per line would need a count for each of its distinct
// lines, tens of megabytes for a long text, so the lines are counted in
// three passes instead: how many counts there are (n), then the lines that
// may reach the `needed` count, found with at most n / needed counters
// (Misra and Gries: each count dropped takes as many others with it as there
// are counters, so a line counted more than n / (counters + 1) times keeps
// its counter), then the exact counts of those.
template <class Units>
std::unordered_set<std::string> boilerplate_lines(const Units& units) {
  const auto each_counted = [&units](auto&& count) {
    for (std::size_t index = 0; index < units.size(); ++index) {
      std::unordered_set<std::string_view> distinct;
      for (std::string_view line : body_lines(units.body(index))) {
        std::string_view trimmed = common::trim_white_space_view(line);
        if (trimmed.empty() || common::scalar_count(trimmed) > kBoilerplateLineCharacters) continue;
        if (distinct.insert(trimmed).second) count(trimmed);
      }
    }
  };
  const auto unit_count = static_cast<std::int64_t>(units.size());
  // count >= 3 and count * 2 >= unit_count.
  const std::int64_t needed = std::max<std::int64_t>(kBoilerplateMinimumUnits, (unit_count + 1) / 2);
  std::int64_t counts = 0;
  each_counted([&counts](std::string_view) { ++counts; });
  const auto counters = static_cast<std::size_t>(counts / needed);
  if (counters == 0) return {};

  std::unordered_map<std::string, std::int64_t> candidates;
  each_counted([&](std::string_view trimmed) {
    std::string line = common::to_lower_full(trimmed);
    if (auto found = candidates.find(line); found != candidates.end()) {
      ++found->second;
    } else if (candidates.size() < counters) {
      candidates.emplace(std::move(line), 1);
    } else {
      for (auto it = candidates.begin(); it != candidates.end();) it = --it->second == 0 ? candidates.erase(it) : ++it;
    }
  });
  for (auto& [line, count] : candidates) count = 0;
  each_counted([&](std::string_view trimmed) {
    if (auto found = candidates.find(common::to_lower_full(trimmed)); found != candidates.end()) ++found->second;
  });
  std::unordered_set<std::string> boilerplate;
  for (auto& [line, count] : candidates) {
    if (count >= needed) boilerplate.insert(line);
  }
  return boilerplate;
}

// The unit body as paragraphs of at most 420 characters, line feeds
// included (a longer single line stays whole), without blank, boilerplate or
// numbers-only lines.
std::vector<std::string> unit_paragraphs(std::string_view body, const std::unordered_set<std::string>& boilerplate) {
  std::vector<std::string> paragraphs;
  std::string paragraph;
  std::size_t paragraph_characters = 0;
  auto close = [&] {
    if (!paragraph.empty()) paragraphs.push_back(std::move(paragraph));
    paragraph.clear();
    paragraph_characters = 0;
  };
  for (std::string_view line : body_lines(body)) {
    std::string_view trimmed = common::trim_white_space_view(line);
    const bool dropped =
        trimmed.empty() || boilerplate.contains(common::to_lower_full(trimmed)) ||
        all_scalars(trimmed, [](char32_t c) { return is_numeric(c) || common::is_white_space(c); });
    if (dropped) {
      close();
      continue;
    }
    const std::size_t line_characters = common::scalar_count(line);
    if (!paragraph.empty() && paragraph_characters + line_characters > kParagraphCharacters) close();
    if (!paragraph.empty()) {
      paragraph += '\n';
      ++paragraph_characters;
    }
    paragraph += line;
    paragraph_characters += line_characters;
  }
  close();
  return paragraphs;
}

// The longest start of the piece's first 360 characters that stays within
// `budget` tokens.
std::string_view fitting_prefix(std::string_view piece, std::uint64_t budget) {
  const std::string_view candidate = common::scalar_prefix(piece, kCandidateCharacters);
  std::size_t lo = 0;
  std::size_t hi = common::scalar_count(candidate);
  while (lo < hi) {
    const std::size_t mid = (lo + hi + 1) / 2;
    if (common::count_model_tokens(common::scalar_prefix(candidate, mid)) <= budget) {
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  return common::scalar_prefix(candidate, lo);
}

struct ChosenQuote {
  std::string quote;
  std::unordered_set<std::string> words;
};

// What the evidence loop carries from unit to unit.
struct EvidenceState {
  std::vector<ChosenQuote> chosen;
  std::unordered_set<std::string> chosen_texts;
  std::size_t text_characters = 0;
};

// The unit's quote: its densest piece that fits the budget, has some content
// and is no near copy of a quote chosen before. None when every piece fails.
std::optional<std::string> choose_quote(std::string_view body, const std::unordered_set<std::string>& boilerplate,
                                        std::uint64_t budget, const EvidenceState& state) {
  std::vector<std::string> paragraphs = unit_paragraphs(body, boilerplate);
  std::vector<std::pair<std::uint32_t, std::string_view>> pieces;
  for (const auto& paragraph : paragraphs) {
    for (std::string_view piece : split_evidence_pieces(paragraph)) {
      pieces.emplace_back(distinct_word_score(piece), piece);
    }
  }
  std::stable_sort(pieces.begin(), pieces.end(), [](const auto& a, const auto& b) { return a.first > b.first; });

  for (const auto& [score, piece] : pieces) {
    // A prefix holds no more than the candidate, so a candidate without
    // content needs no token counts.
    if (piece.empty() || count_alphanumerics(common::scalar_prefix(piece, kCandidateCharacters)) <
                             kMinimumAlphanumerics) {
      continue;
    }
    const std::string_view prefix = fitting_prefix(piece, budget);
    if (count_alphanumerics(prefix) < kMinimumAlphanumerics) continue;
    const auto words = word_set(prefix);
    const bool duplicate = std::any_of(state.chosen.begin(), state.chosen.end(),
                                       [&](const ChosenQuote& chosen) { return near_duplicate(words, chosen.words); });
    if (duplicate) continue;
    return common::trim_white_space(prefix);
  }
  return std::nullopt;
}

// Positions of the units that evidence is drawn from: the first units of
// sampled leaf sections, then a spread over all units, cut to 8 by spreading
// again, ascending. A unit can be listed twice.
template <class Units>
std::vector<std::size_t> evidence_positions(const Units& units,
                                            const std::vector<extract::StructuredSection>& sections) {
  std::unordered_set<std::uint32_t> parents;
  for (const auto& section : sections) {
    if (section.parent_id) parents.insert(*section.parent_id);
  }
  std::vector<const extract::StructuredSection*> leaves;
  for (const auto& section : sections) {
    if (!parents.contains(section.id)) leaves.push_back(&section);
  }

  std::vector<std::size_t> positions;
  for (std::size_t index : spread_indices(leaves.size())) {
    for (std::size_t unit = 0; unit < units.size(); ++unit) {
      if (units.number(unit) == leaves[index]->start_unit) {
        positions.push_back(unit);
        break;
      }
    }
  }
  for (std::size_t index : spread_indices(units.size())) {
    if (std::find(positions.begin(), positions.end(), index) == positions.end()) positions.push_back(index);
  }
  if (positions.size() > kSpreadCount) {
    std::vector<std::size_t> spread;
    for (std::size_t index : spread_indices(positions.size())) spread.push_back(positions[index]);
    positions = std::move(spread);
  }
  std::sort(positions.begin(), positions.end());
  return positions;
}

void add_outline(std::string_view unit_kind, const std::vector<extract::StructuredSection>& sections,
                 DocumentContext& context) {
  for (std::size_t index : spread_indices(sections.size())) {
    const auto& section = sections[index];
    if (section.source == extract::section_source::kRange) continue;
    std::string entry = fmt::format("{} {}\u2013{}: {}", unit_kind, section.start_unit, section.end_unit,
                                    common::scalar_prefix(section.title, kOutlineTitleCharacters));
    const std::string line = "Section: " + entry;
    if (common::count_model_tokens(context.text) + common::count_model_tokens(line) > kOutlineTokenBudget) break;
    context.text += line;
    context.text += '\n';
    context.outline.push_back(std::move(entry));
  }
}

// The tokens each listed unit's excerpt may take: an even share of what the
// header and outline leave of the budget, never below 24, less a margin for
// the label and line feed.
std::uint64_t unit_budget(const std::string& text, std::size_t listed) {
  const std::uint64_t used = common::count_model_tokens(text);
  const std::uint64_t remaining = used > kContextTokenBudget ? 0 : kContextTokenBudget - used;
  const std::uint64_t units = std::max<std::uint64_t>(1, listed);
  const std::uint64_t share = remaining >= units ? remaining / units : 0;
  return std::max(kMinimumUnitBudget, share) - kUnitBudgetMargin;
}

template <class Units>
void add_evidence(const Units& units, const std::vector<extract::StructuredSection>& sections,
                  DocumentContext& context) {
  const auto boilerplate = boilerplate_lines(units);
  const auto positions = evidence_positions(units, sections);
  const std::uint64_t budget = unit_budget(context.text, positions.size());

  EvidenceState state;
  state.text_characters = common::scalar_count(context.text);
  for (std::size_t position : positions) {
    std::optional<std::string> quote = choose_quote(units.body(position), boilerplate, budget, state);
    if (!quote) continue;
    // A quote counts as chosen even when its line is refused below, so a
    // later unit cannot offer the same text again.
    state.chosen.push_back({*quote, word_set(*quote)});
    if (!state.chosen_texts.insert(*quote).second) continue;

    std::string label(common::scalar_prefix(units.label(position), kLabelCharacters));
    const std::string line = "[" + label + "] " + *quote + "\n";
    const std::size_t line_characters = common::scalar_count(line);
    if (state.text_characters + line_characters > kContextCharacterCap) continue;
    if (common::count_model_tokens(context.text + line) > kContextTokenBudget) continue;
    context.text += line;
    state.text_characters += line_characters;
    context.evidence.push_back({.unit = units.number(position), .label = std::move(label), .quote = std::move(*quote)});
  }
}

template <class Units>
DocumentContext context_of(std::string_view unit_kind, const Units& units,
                           const std::vector<extract::StructuredSection>& sections) {
  DocumentContext context;
  context.method = std::string(kStructureContextMethod);
  context.unit_kind = std::string(unit_kind);
  for (std::size_t index = 0; index < units.size(); ++index) {
    context.unit_count = std::max<std::uint64_t>(context.unit_count, units.number(index));
  }
  context.text = fmt::format(
      "Document: {} {} units. Partial outline and exact source excerpts; omitted content remains searchable.\n",
      context.unit_count, context.unit_kind);
  add_outline(unit_kind, sections, context);
  add_evidence(units, sections, context);
  context.tokens = common::count_model_tokens(context.text);
  return context;
}

std::optional<std::string> file_extension(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  std::string extension = name.substr(dot + 1);
  if (!common::is_valid_utf8(extension)) return std::nullopt;
  return common::ascii_lower(extension);
}

bool extraction_allowed(const std::filesystem::path& path) {
  const auto extension = file_extension(path);
  if (!extension) return false;
  if (std::find(kStructuredExtensions.begin(), kStructuredExtensions.end(), *extension) ==
      kStructuredExtensions.end()) {
    return false;
  }
  // Only a regular file is opened, so a FIFO or a device by a document's
  // name can neither block nor be read.
  const auto status = platform::read_file_status(path);
  return status && status->kind == platform::FileKind::Regular && status->size <= kContextExtractionLimit;
}

}  // namespace

std::vector<std::size_t> spread_indices(std::size_t n) {
  std::vector<std::size_t> indices;
  if (n <= kSpreadCount) {
    for (std::size_t i = 0; i < n; ++i) indices.push_back(i);
    return indices;
  }
  for (std::size_t k = 0; k < kSpreadCount; ++k) indices.push_back(k * (n - 1) / (kSpreadCount - 1));
  return indices;
}

DocumentContext context_from_structure(const extract::StructuredDocument& document) {
  return context_of(document.unit_kind, StructuredUnits(document.units), document.sections);
}

DocumentContext context_from_lines(const extract::LineDocument& document) {
  return context_of(kLineUnitKind, LineUnits(document), document.sections);
}

DocumentContext context_from_text(std::string_view body) {
  DocumentContext context = context_of(kLineUnitKind, TextPieces(body), {});
  context.method = std::string(kTextFallbackContextMethod);
  return context;
}

DocumentContext build_document_context(const std::filesystem::path& path, std::string_view body) {
  if (extraction_allowed(path)) {
    if (extract::reads_line_units(path)) {
      if (auto document = extract::read_line_document(path)) return context_from_lines(*document);
    } else if (auto document = extract::extract_structured_document(path)) {
      return context_from_structure(*document);
    }
  }
  return context_from_text(body);
}

DocumentContext build_document_context(const std::filesystem::path& path, std::string_view body,
                                       const StructuredExtractor& extract) {
  if (extraction_allowed(path)) {
    auto document = extract(path);
    if (document) return context_from_structure(*document);
  }
  return context_from_text(body);
}

std::string document_context_json(const DocumentContext& context) {
  nlohmann::ordered_json evidence = nlohmann::ordered_json::array();
  for (const Evidence& entry : context.evidence) {
    evidence.push_back({{"unit", entry.unit}, {"label", entry.label}, {"quote", entry.quote}});
  }
  const nlohmann::ordered_json json = {
      {"method", context.method},   {"unit_kind", context.unit_kind}, {"unit_count", context.unit_count},
      {"outline", context.outline}, {"evidence", evidence},           {"text", context.text},
      {"tokens", context.tokens},
  };
  return common::write_json(json);
}

}  // namespace tarvo::search
