#pragma once

// Word's list numbering (word/numbering.xml) and the numbers it gives the
// paragraphs, as Word and LibreOffice count them: one counter per level of
// each list, shared by the w:num instances of one w:abstractNum unless an
// instance overrides a level (w:lvlOverride, w:startOverride), in which
// case it counts on its own; a paragraph at a level restarts the levels
// below it, and other paragraphs in between leave the count as it was.

#include <pugixml.hpp>

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::documents {

inline constexpr int kDocxListLevels = 9;

struct DocxListLabel {
  bool bullet = false;
  long number = 0;  // this level's count
  std::string text;  // the level's w:lvlText filled in ("2.", "1.3", "b)"); empty for a bullet
  std::optional<long> indent;  // the level's left indent, in twips
};

class DocxNumbering {
 public:
  DocxNumbering() = default;
  explicit DocxNumbering(const pugi::xml_document& numbering);

  // The level of list `num_id` whose w:pStyle is `style_id`, which is how a
  // style linked to a list finds its level.
  std::optional<int> style_level(std::string_view num_id, std::string_view style_id) const;

  // Counts one more paragraph of list `num_id` at `level` and gives its
  // label; nothing when the document defines no such list (numId 0 among
  // them, which takes a paragraph out of its style's list).
  std::optional<DocxListLabel> next(std::string_view num_id, int level);

 private:
  struct Level {
    std::string format = "decimal";
    std::string text;
    long start = 0;
    int restart_after = -1;  // the deepest level whose use restarts this one; -1: any shallower level
    std::optional<long> indent;
    std::string style;
  };
  using Levels = std::array<Level, kDocxListLevels>;
  struct Instance {
    const Levels* levels = nullptr;
    std::array<std::optional<Level>, kDocxListLevels> overrides;
    std::string counters;  // the key of the counters it shares
  };

  const Level& level_of(const Instance& instance, int level) const;

  std::map<std::string, Levels, std::less<>> abstracts_;
  std::map<std::string, Instance, std::less<>> instances_;
  std::map<std::string, std::array<std::optional<long>, kDocxListLevels>, std::less<>> counters_;
};

}  // namespace tarvo::documents
