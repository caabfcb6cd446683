#pragma once

// What the structured document tests share: how a failure shows units and
// sections (one line each, so a wrong outline reads as a diff), and a
// section written in one line.

#include "extract/structured/structured_document.hpp"

#include <ostream>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::extract {

inline void PrintTo(const StructuredSection& section, std::ostream* out) {
  *out << "{" << section.id << " parent " << (section.parent_id ? std::to_string(*section.parent_id) : "-")
       << " level " << section.level << " \"" << section.title << "\" " << section.start_unit << "-"
       << section.end_unit << " " << section.source << "}";
}

inline void PrintTo(const StructuredUnit& unit, std::ostream* out) {
  *out << "{" << unit.number << " \"" << unit.label << "\" \"" << unit.title << "\" \"" << unit.body << "\"}";
}

namespace testing {

inline StructuredSection section(std::uint32_t id, std::optional<std::uint32_t> parent, std::uint32_t level,
                                 std::string title, std::uint32_t start, std::uint32_t end,
                                 std::string_view source) {
  return {.id = id,
          .parent_id = parent,
          .level = level,
          .title = std::move(title),
          .start_unit = start,
          .end_unit = end,
          .source = std::string(source)};
}

}  // namespace testing

}  // namespace tarvo::extract
