// Numbers are formatted as Word writes them: letters repeat past z ("aa",
// "bb"), Roman numerals up to 3999, any format this reader does not know
// as decimal digits.

#include "documents/office/docx_numbering.hpp"

#include "common/text/unicode.hpp"
#include "documents/office/docx_styles.hpp"

#include <algorithm>
#include <cstdlib>

namespace tarvo::documents {
namespace {

// A level whose w:lvlRestart is 0 keeps counting whatever comes before.
constexpr int kNeverRestarts = -2;
// Word's own labels are far shorter; every numbered paragraph repeats one.
constexpr std::size_t kLongestLabel = 64;
// Starts and counts stay within what a Markdown list number can hold.
constexpr long kLargestNumber = 999'999'999;

// A missing attribute gives the fallback, while one that is present but holds no digits counts as
// 0, since strtol yields 0 for it. The clamp turns "-3" into 0 and brings an overflowing value
// down to kLargestNumber.
long number_attribute(pugi::xml_node node, long fallback) {
  const pugi::xml_attribute value = node.attribute("w:val");
  if (!value) return fallback;
  return std::clamp(std::strtol(value.value(), nullptr, 10), 0L, kLargestNumber);
}

// Takes the largest numeral that still fits, over and over, so the table must stay in descending
// order. The subtractive pairs are entries of their own: 1994 becomes "m", "cm", "xc", "iv".
std::string roman(long n, bool upper) {
  static constexpr std::pair<long, std::string_view> kNumerals[] = {
      {1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"}, {90, "xc"}, {50, "l"},
      {40, "xl"},  {10, "x"},   {9, "ix"},  {5, "v"},    {4, "iv"},  {1, "i"}};
  std::string out;
  for (const auto& [value, numeral] : kNumerals) {
    for (; n >= value; n -= value) out += numeral;
  }
  if (upper) std::transform(out.begin(), out.end(), out.begin(), [](char c) { return static_cast<char>(c - 32); });
  return out;
}

// Zero has no letter or Roman form and falls through to decimal, as does a Roman number from 4000
// up. For letters, n = 28 gives 27 % 26 = 1, so 'b', and 27 / 26 + 1 = 2 copies: "bb". The copies
// stop at 64, so a huge count cannot produce a huge string.
std::string formatted(long n, std::string_view format) {
  if (format == "none") return {};
  if ((format == "lowerLetter" || format == "upperLetter") && n > 0) {
    const char letter = static_cast<char>((format == "lowerLetter" ? 'a' : 'A') + (n - 1) % 26);
    return std::string(static_cast<std::size_t>(std::min<long>((n - 1) / 26 + 1, 64)), letter);
  }
  if ((format == "lowerRoman" || format == "upperRoman") && n > 0 && n < 4000) return roman(n, format == "upperRoman");
  if (format == "decimalZero" && n < 10) return "0" + std::to_string(n);
  return std::to_string(n);
}

}  // namespace

// Runs in two passes: every w:abstractNum is read before the first w:num, because a numbering
// style link may point to a definition that comes later in the part.
DocxNumbering::DocxNumbering(const pugi::xml_document& numbering) {
  // Touches just the fields whose elements are present. The same lambda can therefore fill a fresh
  // level and also lay a partial w:lvl from an override over a copied one.
  const auto read_level = [](pugi::xml_node node, Level& level) {
    if (pugi::xml_node format = node.child("w:numFmt")) level.format = format.attribute("w:val").value();
    if (pugi::xml_node text = node.child("w:lvlText")) {
      level.text = common::scalar_prefix(text.attribute("w:val").value(), kLongestLabel);
    }
    if (pugi::xml_node start = node.child("w:start")) level.start = number_attribute(start, 0);
    if (pugi::xml_node restart = node.child("w:lvlRestart")) {
      const long after = number_attribute(restart, 0);
      // w:lvlRestart counts levels from 1 and restart_after from 0, so 2 is stored as 1. An
      // explicit 0 needs its own marker, as 0 - 1 would give -1, which means the default restart.
      level.restart_after = after == 0 ? kNeverRestarts : static_cast<int>(std::min<long>(after, kDocxListLevels)) - 1;
    }
    if (auto indent = docx_left_indent(node.child("w:pPr"))) level.indent = indent;
    if (pugi::xml_node style = node.child("w:pStyle")) level.style = style.attribute("w:val").value();
  };
  // An index outside 0 to 8 is refused because the result goes straight into nine-element arrays.
  // A missing w:ilvl reads as an empty string and so as level 0.
  const auto level_index = [](pugi::xml_node node) -> std::optional<int> {
    const long index = std::strtol(node.attribute("w:ilvl").value(), nullptr, 10);
    if (index < 0 || index >= kDocxListLevels) return std::nullopt;
    return static_cast<int>(index);
  };
  const pugi::xml_node root = numbering.child("w:numbering");
  // A definition that names a numbering style (w:numStyleLink) has no
  // levels of its own: they are the definition that style is linked to
  // (w:styleLink), whose counters it shares.
  std::map<std::string, std::string, std::less<>> linked_style;
  std::map<std::string, std::string, std::less<>> style_definition;
  for (pugi::xml_node abstract : root.children("w:abstractNum")) {
    const std::string id = abstract.attribute("w:abstractNumId").value();
    Levels& levels = abstracts_[id];
    for (pugi::xml_node node : abstract.children("w:lvl")) {
      if (const auto index = level_index(node)) read_level(node, levels[static_cast<std::size_t>(*index)]);
    }
    if (pugi::xml_node link = abstract.child("w:numStyleLink")) linked_style[id] = link.attribute("w:val").value();
    // When several definitions carry the same w:styleLink, the first one keeps it.
    if (pugi::xml_node link = abstract.child("w:styleLink")) style_definition.try_emplace(link.attribute("w:val").value(), id);
  }
  for (pugi::xml_node num : root.children("w:num")) {
    std::string abstract_id = num.child("w:abstractNumId").attribute("w:val").value();
    // The link is followed one step. If no definition carries the named style, the instance stays
    // with the definition it names itself.
    if (const auto style = linked_style.find(abstract_id); style != linked_style.end()) {
      if (const auto definition = style_definition.find(style->second); definition != style_definition.end()) {
        abstract_id = definition->second;
      }
    }
    const auto abstract = abstracts_.find(abstract_id);
    if (abstract == abstracts_.end()) continue;
    const std::string id = num.attribute("w:numId").value();
    // The pointer stays good because map entries do not move when others are added. The counter
    // key uses the id after the link is followed, so linked lists count together; the "abstract "
    // and "num " prefixes keep equal ids of the two kinds apart.
    Instance instance{.levels = &abstract->second, .overrides = {}, .counters = "abstract " + abstract_id};
    for (pugi::xml_node override_node : num.children("w:lvlOverride")) {
      const auto index = level_index(override_node);
      if (!index) continue;
      // Works on a copy, so other instances of the same definition keep the level as it was
      // defined.
      Level level = abstract->second[static_cast<std::size_t>(*index)];
      if (pugi::xml_node redefined = override_node.child("w:lvl")) read_level(redefined, level);
      if (pugi::xml_node start = override_node.child("w:startOverride")) level.start = number_attribute(start, 0);
      instance.overrides[static_cast<std::size_t>(*index)] = std::move(level);
      instance.counters = "num " + id;
    }
    instances_.emplace(id, std::move(instance));
  }
}

const DocxNumbering::Level& DocxNumbering::level_of(const Instance& instance, int level) const {
  // The level must already lie within 0 to 8; nothing is checked here, and callers clamp it or
  // loop within that range.
  const auto& overridden = instance.overrides[static_cast<std::size_t>(level)];
  return overridden ? *overridden : (*instance.levels)[static_cast<std::size_t>(level)];
}

// Searches from the shallowest level down, so that one wins if two name the same style. An empty
// style id is turned away first, since levels without a w:pStyle hold an empty style and would
// match it.
std::optional<int> DocxNumbering::style_level(std::string_view num_id, std::string_view style_id) const {
  const auto found = instances_.find(num_id);
  if (found == instances_.end() || style_id.empty()) return std::nullopt;
  for (int level = 0; level < kDocxListLevels; ++level) {
    if (level_of(found->second, level).style == style_id) return level;
  }
  return std::nullopt;
}

// The order matters: this level is counted first, then deeper ones are cleared, and then the label
// is built from the updated counts. With starts of 1 and texts "%1." and "%1.%2", levels 0, 1, 1,
// 0, 1 give "1.", "1.1", "1.2", "2.", "2.1".
std::optional<DocxListLabel> DocxNumbering::next(std::string_view num_id, int level) {
  const auto found = instances_.find(num_id);
  if (found == instances_.end()) return std::nullopt;
  const Instance& instance = found->second;
  level = std::clamp(level, 0, kDocxListLevels - 1);
  auto& counts = counters_[instance.counters];
  const Level& definition = level_of(instance, level);
  auto& count = counts[static_cast<std::size_t>(level)];
  count = count ? std::min(*count + 1, kLargestNumber) : definition.start;
  for (int deeper = level + 1; deeper < kDocxListLevels; ++deeper) {
    const int restart_after = level_of(instance, deeper).restart_after;
    if (restart_after == kNeverRestarts) continue;
    // Clearing a count, rather than setting it to the start, lets the next use of that level give
    // the start itself. With the default -1, the bound is deeper - 1, which is never below level,
    // so the count is cleared. With w:lvlRestart 1 on level 2, restart_after is 0: level 0 clears
    // it and level 1 does not.
    if (level <= (restart_after < 0 ? deeper - 1 : restart_after)) counts[static_cast<std::size_t>(deeper)].reset();
  }
  DocxListLabel label{.bullet = definition.format == "bullet", .number = *count, .text = {}, .indent = definition.indent};
  if (label.bullet) return label;
  const std::string_view pattern = definition.text;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // "%1" to "%9" name levels 0 to 8, so the index stays in range. A '%' followed by anything
    // else, or at the end, is copied as text.
    if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] >= '1' && pattern[i + 1] <= '9') {
      const int shown = pattern[i + 1] - '1';
      const Level& shown_level = level_of(instance, shown);
      const auto& shown_count = counts[static_cast<std::size_t>(shown)];
      // A level not yet counted shows its start without being counted, so its own first paragraph
      // still gets that start.
      label.text += formatted(shown_count.value_or(shown_level.start), shown_level.format);
      ++i;
    } else {
      label.text += pattern[i];
    }
  }
  return label;
}

}  // namespace tarvo::documents
