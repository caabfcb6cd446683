// Only the patched tag is parsed, with the plain attribute grammar of a
// start tag: name, optional white space, "=", white space, a quoted value.
// Nothing is repaired: a tag this grammar does not read fails the edit.

#include "documents/presentation/package/start_tag.hpp"

#include "common/text/xml_escape.hpp"

#include <algorithm>
#include <map>

namespace tarvo::documents {
namespace {

using Failure = tl::unexpected<std::string>;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Half-open offsets relative to the tag, not the slide, with the quotes left out; an empty value
// has start equal to end.
struct ValueRange {
  std::size_t start = 0;
  std::size_t end = 0;
};

// The value range of every attribute of `tag`, by name as written.
tl::expected<std::map<std::string_view, ValueRange>, std::string> attribute_ranges(std::string_view tag) {
  std::map<std::string_view, ValueRange> ranges;
  if (tag.size() < 2) return ranges;
  // Index 0 is taken to be the opening bracket. Skipping the element name here keeps it from being
  // read as an attribute.
  std::size_t i = 1;
  while (i < tag.size() && !is_space(tag[i]) && tag[i] != '/' && tag[i] != '>') ++i;
  for (;;) {
    while (i < tag.size() && is_space(tag[i])) ++i;
    // A "/" or ">" found where a name could begin ends the scan. The same characters inside a
    // quoted value do not, because the scan jumps from the opening quote to past the closing one.
    if (i >= tag.size() || tag[i] == '/' || tag[i] == '>') return ranges;
    const std::size_t name_start = i;
    while (i < tag.size() && !is_space(tag[i]) && tag[i] != '=') ++i;
    const std::string_view name = tag.substr(name_start, i - name_start);
    while (i < tag.size() && is_space(tag[i])) ++i;
    if (i >= tag.size() || tag[i] != '=') return Failure("Invalid XML attribute assignment");
    ++i;
    while (i < tag.size() && is_space(tag[i])) ++i;
    if (i >= tag.size()) return Failure("Missing XML attribute quote");
    const char quote = tag[i];
    if (quote != '"' && quote != '\'') return Failure("Unquoted XML attribute");
    // Only the quote character that opened the value closes it, so the other kind may stand inside
    // as plain text.
    const std::size_t close = tag.find(quote, i + 1);
    if (close == std::string_view::npos) return Failure("Unterminated XML attribute");
    // For `<a x="1" y="2">` the map holds x at [6, 7) and y at [12, 13). The keys are views into
    // the tag, so the slide text must outlive the map.
    if (!ranges.emplace(name, ValueRange{i + 1, close}).second) return Failure("Duplicate XML attribute");
    i = close + 1;
  }
}

}  // namespace

tl::expected<BytePatch, std::string> rewrite_start_tag(std::string_view slide,
                                                            const TagPatches::value_type& entry) {
  const auto& [span, updates] = entry;
  // The span must lie inside `slide` with its start not past its end; a start beyond the text
  // makes substr throw instead of returning a failure.
  const std::string_view tag = slide.substr(span.first, span.second - span.first);
  auto ranges = attribute_ranges(tag);
  if (!ranges) return Failure(std::move(ranges).error());
  std::vector<std::pair<ValueRange, std::string>> replacements;
  std::string additions;
  for (const auto& [name, value] : updates) {
    std::string escaped = common::xml_escape(value);
    // Names match as written, prefix included, so an update for "w" does not touch "p:w" but adds
    // a new attribute.
    const auto found = ranges->find(name);
    if (found != ranges->end()) {
      replacements.emplace_back(found->second, std::move(escaped));
    } else {
      additions += ' ';
      additions += name;
      additions += "=\"";
      additions += escaped;
      additions += '"';
    }
  }
  std::string text(tag);
  // Replacing from the last value to the first keeps the remaining offsets valid, since a new
  // value may differ in length. With x at [6, 7) and y at [12, 13), writing "100" into x first
  // would move y by two.
  std::sort(replacements.begin(), replacements.end(),
            [](const auto& a, const auto& b) { return a.first.start > b.first.start; });
  for (const auto& [range, value] : replacements) text.replace(range.start, range.end - range.start, value);
  if (!additions.empty()) {
    // The end is searched for after the replacements, so the position fits the changed text. In a
    // self-closing tag the insertion point steps back before the "/", which turns `<a x="1"/>`
    // into `<a x="1" y="2"/>`.
    std::size_t close = text.rfind('>');
    if (close == std::string::npos) return Failure("Missing XML tag end");
    if (close > 0 && text[close - 1] == '/') --close;
    text.insert(close, additions);
  }
  // Start and end still refer to the slide as passed in, whatever the length of the new text.
  return BytePatch{span.first, span.second, std::move(text)};
}

tl::expected<std::vector<BytePatch>, std::string> rewrite_start_tags(std::string_view slide,
                                                                          const TagPatches& patches) {
  std::vector<BytePatch> out;
  out.reserve(patches.size());
  // The map iterates by span start, so the patches come out in the order `ranges_overlap` expects;
  // overlap itself is not tested here.
  for (const auto& entry : patches) {
    auto rewritten = rewrite_start_tag(slide, entry);
    if (!rewritten) return Failure(std::move(rewritten).error());
    out.push_back(std::move(*rewritten));
  }
  return out;
}

}  // namespace tarvo::documents
