#pragma once

// The closed sets of texts that tool records, answers, worksheets, slides,
// computer use and the query plan carry, and the small readers that turn one
// text into its value. A value is the text's position in its list, and the
// lists are also the order in which failures name the accepted texts.
// Matching is byte for byte: no case folding, no trimming, no aliases.
//
// The readers read only the identifying string (the risk of an application
// also in its one-member object form); a record that accepts an enumeration
// in other shapes reads those itself and hands the name to these. Readers of
// parsed values fail without a position, readers of text with the position
// where reading stopped.

#include "common/json/json_errors.hpp"

#include <nlohmann/json_fwd.hpp>
#include <tl/expected.hpp>

#include <array>
#include <cstddef>
#include <string_view>

namespace tarvo::common {
class JsonReader;
}

namespace tarvo::documents {

// `type` of a slide element.
enum class ElementKind { kText, kImage, kTable, kChart, kShape };
inline constexpr std::array<std::string_view, 5> kElementKindNames{"text", "image", "table", "chart", "shape"};

// `type` of a worksheet cell.
enum class CellKind { kText, kNumber, kFormula, kBoolean, kBlank };
inline constexpr std::array<std::string_view, 5> kCellKindNames{"text", "number", "formula", "boolean", "blank"};

// `kind` of an answer reference.
enum class ReferenceKind { kFile, kWeb };
inline constexpr std::array<std::string_view, 2> kReferenceKindNames{"file", "web"};

// `break_after` of an answer part.
enum class BreakKind { kNone, kLine, kParagraph };
inline constexpr std::array<std::string_view, 3> kBreakKindNames{"none", "line", "paragraph"};

// `intent` of the query plan.
enum class QueryIntent { kFindFile, kListCategory, kSummarize, kCount, kRecall, kOrganize, kOther };
inline constexpr std::array<std::string_view, 7> kQueryIntentNames{
    "find_file", "list_category", "summarize", "count", "recall", "organize", "other"};

// `recency` of the query plan. kAny says the question sets no time limit; a
// plan without a recency says the window cannot be judged.
enum class QueryRecency { kWeek, kMonth, kQuarter, kYear, kAncient, kAny };
inline constexpr std::array<std::string_view, 6> kQueryRecencyNames{"week",    "month", "quarter",
                                                                     "year",    "ancient", "any"};

// `answer_style` of the query plan.
enum class AnswerStyle { kOneLine, kList, kCount, kSummary };
inline constexpr std::array<std::string_view, 4> kAnswerStyleNames{"one_line", "list", "count", "summary"};

// The texts of a value, for writers.
template <class Kind, std::size_t N>
constexpr std::string_view enum_name(const std::array<std::string_view, N>& names, Kind value) {
  return names[static_cast<std::size_t>(value)];
}

// A string only: another type fails with "invalid type: ..., expected
// variant identifier", another text with "unknown variant `x`, expected ...".
tl::expected<ElementKind, common::JsonError> deserialize_element_kind(const nlohmann::json& value);
tl::expected<CellKind, common::JsonError> deserialize_cell_kind(const nlohmann::json& value);
tl::expected<ReferenceKind, common::JsonError> deserialize_reference_kind(const nlohmann::json& value);

// One string at the reader's cursor after JSON white space; the reader is
// left right after it. At the end of the input: "EOF while parsing a value";
// another token: "invalid type: ..., expected variant identifier"; every
// failure ends with " at line L column C".
tl::expected<ReferenceKind, common::JsonError> reference_kind_from_text(common::JsonReader& reader);
// The query plan's texts and an answer part's `break_after` are read with
// common::read_unit_variant over their lists above, which also takes the
// one-member object form ({"line": null}).

}  // namespace tarvo::documents
