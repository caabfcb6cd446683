#pragma once

// The objects of one slide part of an existing PPTX package, read in one
// streaming pass by namespace URI (never by prefix): shapes, pictures,
// connectors, groups and graphic frames with their identity, text,
// transform and crop, and the byte spans of the tags that carry them, so
// that an edit can splice exactly those tags and leave every other byte.

#include <tl/expected.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::documents {

inline constexpr std::size_t kSlideXmlByteLimit = 33'554'432;
inline constexpr std::size_t kSlideNestingLimit = 256;
inline constexpr std::size_t kSlideObjectLimit = 10'000;

// One start or empty-element tag: [start, end) spans it from its "<" to
// just past its ">". Names are kept as written ("r:embed"), values
// unescaped.
struct TagAttributes {
  std::size_t start = 0;
  std::size_t end = 0;
  std::map<std::string, std::string, std::less<>> attributes;

  const std::string* find(std::string_view name) const {
    const auto found = attributes.find(name);
    return found == attributes.end() ? nullptr : &found->second;
  }
};

struct SlideObject {
  std::optional<TagAttributes> cnvpr;
  std::optional<TagAttributes> xfrm;
  std::optional<std::size_t> xfrm_depth;
  std::optional<TagAttributes> off;
  std::optional<TagAttributes> ext;
  std::optional<TagAttributes> src_rect;
  // Just past the picture's blip element (its end tag or its empty tag).
  std::optional<std::size_t> blip_end;
  std::optional<std::size_t> blip_depth;
  std::string id;
  std::string kind;  // "shape", "picture", "connector", "group", "graphic_frame"
  std::string name;
  std::string descr;
  std::string text;
  std::optional<std::string> parent_id;
  // The blip's prefix with its colon ("a:"), or empty without one, and the
  // URI it is bound to: a new crop element is written in the file's own
  // vocabulary.
  std::optional<std::string> blip_prefix;
  std::optional<std::string> drawing_namespace;
  // Open elements when the object's element started.
  std::size_t depth = 0;
};

// The slide's objects in the order their elements end, so a group follows
// its members; or the first fault met, as a text for the model.
tl::expected<std::vector<SlideObject>, std::string> read_slide_objects(std::string_view slide);

// "ppt/slides/slide" + an unsigned 64-bit decimal (one optional "+") +
// ".xml", compared exactly; none for every other name.
std::optional<std::uint64_t> slide_part_number(std::string_view part_name);

// Whether a path's file name has the extension "pptx" in any ASCII case
// (a name whose only dot is its first character has none).
bool has_pptx_extension(std::string_view path);

}  // namespace tarvo::documents
