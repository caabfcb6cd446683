#pragma once

// The slides of a presentation specification and the groups of elements
// appended to slides of an existing draft. Each element is read by the
// presentation model's element reader, which the callers pass in. The
// readers check the JSON shape only; the deck validation and the edits
// applier judge the values (slide and element counts, colours, sources,
// slide numbers).

#include "common/json/json_errors.hpp"
#include "common/json/json_record.hpp"
#include "common/try.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::documents {

template <class Element>
using ElementReader = std::function<tl::expected<Element, common::JsonError>(const nlohmann::json&)>;

template <class Element>
struct Slide {
  std::string notes{};
  std::vector<std::string> sources{};
  std::optional<std::string> background{};  // six hexadecimal digits, checked by the deck validation
  std::vector<Element> elements{};
};

template <class Element>
struct AppendElements {
  std::uint64_t slide = 0;  // counting from 1
  std::vector<Element> elements{};
};

namespace slide_records {

// The fields of a slide other than its elements, and the field index of
// `elements` in each record.
struct SlideText {
  std::string notes{};
  std::vector<std::string> sources{};
  std::optional<std::string> background{};
};
inline constexpr std::size_t kSlideElements = 3;
inline constexpr std::size_t kAppendElements = 1;

extern const common::RecordShape kSlideShape;
extern const common::RecordShape kAppendShape;

tl::expected<void, common::JsonError> read_slide_text(SlideText& slide, std::size_t field, const nlohmann::json& value);

}  // namespace slide_records

// The `slides` member of a presentation specification.
template <class Element>
tl::expected<std::vector<Slide<Element>>, common::JsonError> deserialize_slide_content(
    const nlohmann::json& value, const ElementReader<Element>& read_element) {
  return common::read_list(value, [&](const nlohmann::json& item) -> tl::expected<Slide<Element>, common::JsonError> {
    slide_records::SlideText text;
    std::vector<Element> elements{};
    TRY(common::read_record(item, slide_records::kSlideShape,
                            [&](std::size_t field, const nlohmann::json& member) -> tl::expected<void, common::JsonError> {
                              if (field != slide_records::kSlideElements) return slide_records::read_slide_text(text, field, member);
                              elements = TRY(common::read_list(member, read_element));
                              return {};
                            }));
    return Slide<Element>{std::move(text.notes), std::move(text.sources), std::move(text.background),
                          std::move(elements)};
  });
}

// The `append_elements` member of a presentation edits batch.
template <class Element>
tl::expected<std::vector<AppendElements<Element>>, common::JsonError> deserialize_slide_elements(
    const nlohmann::json& value, const ElementReader<Element>& read_element) {
  return common::read_list(
      value, [&](const nlohmann::json& item) -> tl::expected<AppendElements<Element>, common::JsonError> {
        AppendElements<Element> group;
        TRY(common::read_record(item, slide_records::kAppendShape,
                                [&](std::size_t field, const nlohmann::json& member) -> tl::expected<void, common::JsonError> {
                                  if (field == slide_records::kAppendElements) {
                                    group.elements = TRY(common::read_list(member, read_element));
                                  } else {
                                    group.slide = TRY(common::read_u64(member));
                                  }
                                  return {};
                                }));
        return group;
      });
}

}  // namespace tarvo::documents
