// Each layout has fixed frames; only the cover's heading, which is set
// large beside a full-height photo, is fitted to its text.

#include "documents/presentation/compact/compact_expansion.hpp"

#include "common/text/unicode.hpp"
#include "documents/presentation/model/deck.hpp"
#include "documents/presentation/model/shaped_text.hpp"
#include "documents/presentation/model/text_fit.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace tarvo::documents {
namespace {

using Json = nlohmann::json;

// The same limit stands in the error text below and as maxItems in compact_presentation_schema, so
// the three have to change together.
constexpr std::size_t kMaxPages = 32;
// Compared exactly with the page deck's theme, so it must stay equal to the name in the schema's
// enum; a name that differs gives the paper palette without an error.
constexpr std::string_view kDarkTheme = "editorial_dark";

// Colours are six hex digits with no leading mark and go into the elements as they stand. The
// accent is read just for the step numbers of a process page, which takes its palette from the
// theme and not from kCover.
struct Palette {
  std::string_view background, heading, body, accent;
};
constexpr Palette kPaper{"F7F6F1", "182B32", "40545C", "16756E"};
constexpr Palette kEditorialDark{"101316", "F8F9FA", "C4CBD2", "FF615C"};
// Cover slides keep their own dark colours whatever the theme.
constexpr Palette kCover{"101316", "F7F8F9", "D5DBDF", ""};

struct Frame {
  double x, y, width, height;
  std::uint64_t size;
};
struct PhotoFrame {
  std::uint64_t x, y, width, height;
  std::string_view fit;
};
// The photo doubles as a switch: expand_page adds an image element exactly when the chosen
// geometry has one.
struct LayoutGeometry {
  Frame heading, body;
  std::optional<PhotoFrame> photo;
};
constexpr LayoutGeometry kStatement{{48, 62, 864, 110, 37}, {48, 194, 836, 295, 24}, std::nullopt};
constexpr LayoutGeometry kPhoto{{48, 44, 864, 95, 36}, {48, 178, 264, 302, 22}, PhotoFrame{336, 152, 576, 326, "contain"}};
constexpr LayoutGeometry kCoverLayout{{48, 86, 332, 210, 44}, {48, 323, 332, 164, 23}, PhotoFrame{408, 0, 552, 540, "cover"}};
constexpr LayoutGeometry kSections{{48, 38, 864, 92, 36}, {48, 140, 864, 74, 23}, std::nullopt};

// The cover's heading is fitted to its frame rather than left to run over
// the body: its type shrinks to this size at the smallest, then the frame
// grows from a higher top and the body moves below it, keeping the body's
// bottom; a heading that fills all the room the body leaves is set smaller
// again, down to the smallest heading size, on as many lines as it needs.
// Bold type at the office line height runs wider and taller than the plain
// estimate.
constexpr double kSmallestCoverHeading = 28;
constexpr double kSmallestWrappedHeading = 12;
constexpr double kCoverHeadingTop = 40;
constexpr double kCoverHeadingLines = 1.3;
constexpr double kCoverBodyGap = 27;
constexpr double kSmallestCoverBody = 60;

constexpr double kContentWidth = 864;
constexpr double kColumnGap = 28;
constexpr double kColumnLeft = 48;
constexpr double kStepNumberY = 233;
constexpr double kDetailBottom = 412;  // detail height = this - label row

enum class Kind { kStatement, kPhoto, kCover, kComparison, kProcess };

// A missing key, a JSON null and a parent that is not an object all come out as nullptr, so
// "sections": null means no sections. The pointer leads into `object` and lasts no longer than it
// does.
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return nullptr;
  return &*found;
}

// A value of the wrong type counts as missing: a heading of 5 is refused as "heading required",
// and a theme of 5 falls back to paper.
std::optional<std::string> text_member(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// Headings, labels and details must pass this test; a page's body need only be a text and may be
// blank.
bool has_visible_text(const std::optional<std::string>& text) {
  return text && !common::trim_white_space_view(*text).empty();
}

// Unlike text_member this keeps a value of whatever type, which leaves a wrongly typed title,
// notes or sources to the reader of the deck.
Json copy_or_null(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  return value == nullptr ? Json(nullptr) : *value;
}

Json text_cell(const Frame& frame, std::string_view text, std::string_view color, bool bold) {
  return compact_text_element(frame.x, frame.y, frame.width, frame.height, text, frame.size, color, bold);
}

// The heading is measured as it is drawn: bold, in the deck's font, shaped,
// so a heading in Arabic, Hebrew or Chinese takes the lines it really does.
double heading_height(std::string_view heading, double size, double width) {
  // Three lines at size 44 give 3 * 44 * 1.3 = 171.6 and fit the cover's 210; a fourth makes 228.8
  // and forces a smaller size.
  const std::size_t lines = shaped_line_count(heading, PresentationSpec{}.font, size, width, true);
  return static_cast<double>(lines) * size * kCoverHeadingLines;
}

// The cover's heading and body frames with the heading fitted; both stay
// within the layout's own bottom, whatever the heading's length.
std::pair<Frame, Frame> fitted_cover(std::string_view heading) {
  Frame title = kCoverLayout.heading;
  Frame body = kCoverLayout.body;
  // Steps of 2 from 44 land exactly on 28. The lines are counted anew at each size, since smaller
  // type also breaks into fewer lines.
  double size = static_cast<double>(title.size);
  while (size > kSmallestCoverHeading && heading_height(heading, size, title.width) > title.height) size -= 2;
  title.size = static_cast<std::uint64_t>(size);
  // A heading that fits by now keeps the layout's own frames, and just its type size may have
  // changed. Past this line the size is 28 and the heading is still too tall.
  if (heading_height(heading, size, title.width) <= title.height) return {title, body};
  const double bottom = body.y + body.height;
  // With the body's bottom at 323 + 164 = 487, the room is 487 - 27 - 60 - 40 = 360, enough for
  // nine lines at size 28 (327.6) but not for ten (364).
  const double room = bottom - kCoverBodyGap - kSmallestCoverBody - kCoverHeadingTop;
  while (size > kSmallestWrappedHeading && heading_height(heading, size, title.width) > room) size -= 2;
  // Steps of 2 from 28 reach 12 exactly; the floor matters once the constants are changed so that
  // a step can pass it.
  size = std::max(size, kSmallestWrappedHeading);
  title.size = static_cast<std::uint64_t>(size);
  title.y = kCoverHeadingTop;
  // Seven lines at 28 take 254.8, so the body starts at 40 + 254.8 + 27 = 321.8 and is 165.2 high.
  // The upper bound leaves the body at least 60. std::clamp needs its lower bound, 210, to stay
  // below the room, so check both when changing the constants.
  title.height = std::clamp(heading_height(heading, size, title.width), kCoverLayout.heading.height, room);
  body.y = title.y + title.height + kCoverBodyGap;
  body.height = bottom - body.y;
  return {title, body};
}

// Expects an array that is not empty, because its size is a divisor; expand_page has already held
// it to two or three entries. On an error some elements may have been added, and the caller drops
// the whole page.
tl::expected<void, std::string> append_sections(Json& elements, const Json& sections, Kind kind,
                                                const Palette& palette) {
  const double count = static_cast<double>(sections.size());
  // Two sections give columns of (864 - 28) / 2 = 418, at x 48 and 494; the second ends at 912,
  // the right edge of the heading.
  const double column_width = (kContentWidth - kColumnGap * (count - 1)) / count;
  // A process page starts its labels lower to leave room for the step number, which covers 233 to
  // 268.
  const double label_y = kind == Kind::kProcess ? 282 : 254;
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const Json& section = sections[i];
    const auto label = text_member(section, "label");
    if (!section.is_object() || !has_visible_text(label)) return tl::unexpected(std::string("section label required"));
    const auto detail = text_member(section, "detail");
    if (!has_visible_text(detail)) return tl::unexpected(std::string("section detail required"));
    const double x = kColumnLeft + static_cast<double>(i) * (column_width + kColumnGap);
    if (kind == Kind::kProcess) {
      elements.push_back(compact_text_element(x, kStepNumberY, column_width, 35, std::to_string(i + 1), 21,
                                              palette.accent, true));
    }
    elements.push_back(compact_text_element(x, label_y, column_width, 70, *label, 26, palette.heading, true));
    // The label row cancels out, so details end at 74 + 412 = 486 in both layouts: 328 + 158 for a
    // comparison, 356 + 130 for a process.
    elements.push_back(compact_text_element(x, label_y + 74, column_width, kDetailBottom - label_y, *detail, 20,
                                            palette.body, false));
  }
  return {};
}

// Checks the texts, then the layout name, then the sections, and places elements last, so the
// first fault found decides the message. `index` counts from 0; messages add 1.
tl::expected<Json, std::string> expand_page(const Json& page, std::size_t index, const Palette& theme) {
  const auto heading = text_member(page, "heading");
  if (!page.is_object() || !has_visible_text(heading)) return tl::unexpected(std::string("heading required"));
  const auto body = text_member(page, "body");
  if (!body) return tl::unexpected(std::string("body required"));
  const auto image = text_member(page, "image");
  // An empty image path counts as no photo, so it cannot satisfy a cover or photo layout.
  const bool has_photo = image && !image->empty();

  const auto layout_text = text_member(page, "layout");
  std::string layout;
  if (layout_text) {
    if ((*layout_text == "cover" || *layout_text == "photo") && !has_photo) {
      return tl::unexpected(std::string("Photo layout requires a local image"));
    }
    if (*layout_text != "cover" && *layout_text != "photo" && *layout_text != "comparison" &&
        *layout_text != "process" && *layout_text != "statement") {
      return tl::unexpected(std::string("Unknown compact slide layout"));
    }
    layout = *layout_text;
  } else {
    // Without a layout name the photo decides: the first page with one becomes a cover, a later
    // one a photo page, and a page without one a statement.
    layout = has_photo ? (index == 0 ? "cover" : "photo") : "statement";
  }
  const bool sectioned = layout == "comparison" || layout == "process";

  const Json* sections = member(page, "sections");
  // Entered when either side is present, so sections without a fitting layout and a fitting layout
  // without sections are both refused. The number of sections is tested before the layout, so a
  // statement page with one section gets the message about two or three.
  if (sections != nullptr || sectioned) {
    if (!layout_text) return tl::unexpected(std::string("set layout to comparison or process for sections"));
    if (sections == nullptr || !sections->is_array() || sections->size() < 2 || sections->size() > 3) {
      return tl::unexpected(std::string("comparison/process needs two or three sections"));
    }
    if (has_photo) {
      return tl::unexpected(fmt::format("page {}: mixed image/sections needs native slides; otherwise keep compact "
                                        "pages and separate the photo from the section layout",
                                        index + 1));
    }
    if (!sectioned) {
      return tl::unexpected(fmt::format("page {}: sections require layout=comparison or process. Change this page's "
                                        "layout or remove sections; native slides are not required for section-only "
                                        "content",
                                        index + 1));
    }
  }

  // Follows the photo as well as the name: a page that names "statement" but has an image keeps
  // kPhoto and is drawn with it.
  Kind kind = Kind::kPhoto;
  if (layout == "comparison") kind = Kind::kComparison;
  else if (layout == "process") kind = Kind::kProcess;
  else if (!has_photo) kind = Kind::kStatement;
  else if (layout == "cover") kind = Kind::kCover;

  const LayoutGeometry& geometry = kind == Kind::kStatement ? kStatement
                                   : kind == Kind::kPhoto   ? kPhoto
                                   : kind == Kind::kCover   ? kCoverLayout
                                                            : kSections;
  const Palette& palette = kind == Kind::kCover ? kCover : theme;
  const auto [heading_frame, body_frame] =
      kind == Kind::kCover ? fitted_cover(*heading) : std::pair{geometry.heading, geometry.body};
  Json elements = Json::array();
  elements.push_back(text_cell(heading_frame, *heading, palette.heading, true));
  elements.push_back(text_cell(body_frame, *body, palette.body, false));
  // The two geometries with a photo are reached only when has_photo holds, so `image` has a value
  // here. An alt text that is missing or null is replaced by the heading.
  if (geometry.photo) {
    const auto alt = text_member(page, "alt");
    const PhotoFrame& photo = *geometry.photo;
    elements.push_back(Json{{"type", "image"}, {"x", photo.x}, {"y", photo.y}, {"width", photo.width},
                            {"height", photo.height}, {"path", *image}, {"alt", alt ? *alt : *heading},
                            {"fit", photo.fit}});
  }
  if (sections != nullptr && sectioned) {
    if (auto added = append_sections(elements, *sections, kind, palette); !added) return tl::unexpected(added.error());
  }
  return Json{{"background", palette.background},
              {"elements", std::move(elements)},
              {"notes", copy_or_null(page, "notes")},
              {"sources", copy_or_null(page, "sources")}};
}

}  // namespace

// Text and colour are copied into the JSON, so the views need to last just for the call.
Json compact_text_element(double x, double y, double width, double height, std::string_view text,
                          std::uint64_t size, std::string_view color, bool bold) {
  return Json{{"type", "text"}, {"x", x},       {"y", y},         {"width", width},
              {"height", height}, {"text", text}, {"size", size}, {"color", color}, {"bold", bold}};
}

tl::expected<Json, std::string> expand_compact_presentation(const Json& value) {
  // Input without pages passes through untouched, which lets a deck already written as slides take
  // the same path.
  if (member(value, "pages") == nullptr) return value;
  const Json& pages = *member(value, "pages");
  if (!pages.is_array() || pages.empty() || pages.size() > kMaxPages) {
    return tl::unexpected(std::string("pages must have 1..32 entries"));
  }
  const auto theme = text_member(value, "theme");
  const Palette& palette = theme && *theme == kDarkTheme ? kEditorialDark : kPaper;
  Json slides = Json::array();
  for (std::size_t i = 0; i < pages.size(); ++i) {
    auto slide = expand_page(pages[i], i, palette);
    // One faulty page fails the whole deck; no partial deck is returned.
    if (!slide) return tl::unexpected(std::move(slide).error());
    slides.push_back(std::move(*slide));
  }
  return Json{{"title", copy_or_null(value, "title")}, {"slides", std::move(slides)}};
}

}  // namespace tarvo::documents
