/*
 * Judges a finished deck for visual quality and describes each slide's make-up as JSON. deck_audit
 * runs four groups of checks in turn, each appending advisory sentences to one shared list, while
 * deck_composition_summary reports the per-slide figures without opening a picture. Both rest on
 * compose, which sorts a slide into one kind by picture area first and element counts second. The
 * reuse and resolution checks read the picture files from disk and skip those they cannot read, so
 * a missing file yields no finding here. The deck itself is never changed.
 */
#include "documents/presentation/model/deck_review.hpp"

#include "common/crypto/sha256.hpp"
#include "common/files/regular_file.hpp"
#include "common/text/ascii.hpp"
#include "common/text/unicode.hpp"
#include "documents/images/decode/image_header.hpp"
#include "documents/presentation/model/image_fit.hpp"
#include "documents/presentation/model/pptx_package.hpp"
#include "documents/presentation/model/text_fit.hpp"
#include "documents/records/tool_results.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

namespace tarvo::documents {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kNoImages =
    "No sourced images in this deck. For a product, place or event presentation, collect relevant real assets or "
    "explicitly explain the limitation. Text-only may be appropriate for other briefs; inspect against the request.";
// The 12% in this text repeats the limit tested in deck_findings, so the two must change together.
constexpr std::string_view kSmallCover =
    "Cover imagery occupies less than 12% of the canvas. If this is the subject photograph for a product/place/event "
    "brief, recompose it as a clear visual focal point rather than adding a token thumbnail below decorative "
    "initials or badges. Keep a small logo/reference image when intentional; this warning is not a mandatory area "
    "quota. Inspect the actual render and preserve a legible text column and subject crop.";
constexpr std::string_view kTextLed =
    "At least three quarters of the slides are text-led. For a visual/product brief, replace repetitive text panels "
    "with relevant imagery, a clear comparison or a native diagram/chart. Do not add decorative cards just to change "
    "this count; judge the rendered story.";

// What compose measures on one slide. The image paths keep element order and repeat when a picture
// is placed twice; characters are Unicode scalar values of the text boxes, without table cells or
// chart labels.
struct Composition {
  std::string composition;
  double image_fraction = 0;
  std::vector<std::string> image_paths;
  std::size_t charts = 0;
  std::size_t tables = 0;
  std::size_t texts = 0;
  std::size_t characters = 0;
};

// Classifies a slide by the first test that matches, so a large picture outranks a chart, and a
// chart outranks a table. On a 960 by 540 canvas a picture of 480 by 360 covers 172800 of 518400
// square points, a fraction of 0.33, and the slide is image_led even if it also holds a chart.
Composition compose(const PresentationSpec& deck, const DeckSlide& slide) {
  Composition c;
  double image_area = 0;
  std::size_t shapes = 0;
  for (const Element& element : slide.elements) {
    if (const auto* image = std::get_if<ImageElement>(&element)) {
      const double area = image->geometry.width * image->geometry.height;
      // The comparison is also false for NaN, so one bad geometry cannot spoil the sum. Areas are
      // simply added: two pictures on top of each other count twice, and parts beyond the canvas
      // count too.
      if (area > 0) image_area += area;
      c.image_paths.push_back(image->path);
    } else if (const auto* text = std::get_if<TextElement>(&element)) {
      ++c.texts;
      c.characters += common::scalar_count(text->text);
    } else if (std::holds_alternative<TableElement>(element)) {
      ++c.tables;
    } else if (std::holds_alternative<ChartElement>(element)) {
      ++c.charts;
    } else {
      ++shapes;
    }
  }
  double fraction = image_area / (deck.width * deck.height);
  // The sum can exceed the canvas, hence the upper clamp. A canvas of zero area without picture
  // area gives 0/0, and that NaN passes both clamps and fails both fraction tests below, leaving
  // the element counts to decide.
  if (fraction < 0) fraction = 0;
  if (fraction > 1) fraction = 1;
  c.image_fraction = fraction;
  if (fraction >= 0.32) c.composition = "image_led";
  else if (fraction >= 0.12) c.composition = "image_and_evidence";
  else if (c.charts > 0) c.composition = "native_chart";
  else if (c.tables > 0) c.composition = "native_table";
  else if (shapes >= 4) c.composition = "native_diagram_or_cards";
  else c.composition = "text_led";
  return c;
}

// Bounds what a review reads of one picture; the writer refuses larger ones.
constexpr std::size_t kReviewReadLimit = kMaxImageBytes;

// Returns nothing for a file that cannot be read within the limit; the callers then leave that
// picture out instead of failing the whole review.
std::optional<std::string> read_image(const std::string& path) {
  auto bytes = common::read_regular_file(path, kReviewReadLimit);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// The pixel size by the decoder the file name's extension names.
std::optional<std::pair<double, double>> pixel_size(const std::string& path) {
  const std::string extension = common::ascii_lower(std::filesystem::path(path).extension().string());
  std::optional<ImageFormat> format;
  if (extension == ".png") format = ImageFormat::kPng;
  else if (extension == ".jpg" || extension == ".jpeg") format = ImageFormat::kJpeg;
  else if (extension == ".webp") format = ImageFormat::kWebp;
  // An unknown extension ends here, before the file is read.
  if (!format) return std::nullopt;
  const auto bytes = read_image(path);
  if (!bytes) return std::nullopt;
  const auto header = read_image_header(*bytes, *format);
  if (!header) return std::nullopt;
  return std::pair{static_cast<double>(header->width), static_cast<double>(header->height)};
}

void deck_findings(const PresentationSpec& deck, std::vector<std::string>& out) {
  const double canvas = deck.width * deck.height;
  // Looks at all slides, so a single picture anywhere silences the first finding. Decks of one or
  // two slides are never reported for having none.
  const bool any_image = std::any_of(deck.slides.begin(), deck.slides.end(), [](const DeckSlide& slide) {
    return std::any_of(slide.elements.begin(), slide.elements.end(),
                       [](const Element& e) { return std::holds_alternative<ImageElement>(e); });
  });
  if (deck.slides.size() >= 3 && !any_image) out.emplace_back(kNoImages);
  if (!deck.slides.empty()) {
    // Takes the largest single picture of the first slide, not the sum that compose uses: two
    // pictures of 8% each still count as 8% and are reported. A cover with no picture leaves this
    // at 0 and is not reported.
    double largest = 0;
    for (const Element& element : deck.slides.front().elements) {
      const auto* image = std::get_if<ImageElement>(&element);
      if (image == nullptr) continue;
      const double share = image->geometry.width * image->geometry.height / canvas;
      if (!std::isnan(share)) largest = std::max(largest, share);
    }
    if (largest > 0 && largest < 0.12) out.emplace_back(kSmallCover);
  }
  std::size_t text_led = 0;
  for (const DeckSlide& slide : deck.slides) text_led += compose(deck, slide).composition == "text_led" ? 1 : 0;
  // Whole-number form of "at least three quarters", free of rounding. With 4 slides, 3 text-led
  // ones are enough (12 >= 12); with 5 slides it takes 4 (16 >= 15, while 3 would give 12).
  if (deck.slides.size() > 3 && 4 * text_led >= 3 * deck.slides.size()) out.emplace_back(kTextLed);
}

// Finds one picture content shown on three or more different slides, whatever the file names. The
// map holds pointers to the paths inside the deck, which stay valid because the deck is not
// modified during the call.
void reuse_findings(const PresentationSpec& deck, std::vector<std::string>& out) {
  // Files of one content have one size, so only the pictures whose size is
  // shown on three slides or more are read and compared by their digest.
  std::map<std::uintmax_t, std::vector<std::pair<std::size_t, const std::string*>>> placed_by_size;
  for (std::size_t s = 0; s < deck.slides.size(); ++s) {
    for (const Element& element : deck.slides[s].elements) {
      const auto* image = std::get_if<ImageElement>(&element);
      if (image == nullptr) continue;
      std::error_code error;
      // The error_code overload reports a missing or unsuitable file through error instead of
      // throwing, and such a picture is left out.
      const std::uintmax_t size = std::filesystem::file_size(image->path, error);
      if (!error) placed_by_size[size].emplace_back(s + 1, &image->path);
    }
  }
  std::map<std::string, std::set<std::size_t>> slides_by_digest;
  for (const auto& [size, placed] : placed_by_size) {
    // A set, so a picture placed twice on one slide counts as one slide.
    std::set<std::size_t> slides;
    for (const auto& [slide, path] : placed) slides.insert(slide);
    if (slides.size() < 3) continue;
    for (const auto& [slide, path] : placed) {
      const auto bytes = read_image(*path);
      if (bytes) slides_by_digest[common::sha256_hex(std::string_view(*bytes))].insert(slide);
    }
  }
  for (const auto& [digest, slides] : slides_by_digest) {
    // Counted again because equal size does not mean equal content. If slides 1, 2 and 3 show
    // files of one size but slide 3 has different bytes, the digests hold {1, 2} and {3}, and
    // nothing is reported.
    if (slides.size() < 3) continue;
    std::string list;
    for (std::size_t slide : slides) list += (list.empty() ? "" : ", ") + std::to_string(slide);
    out.push_back(fmt::format(
        "The identical image is reused on slides {{{}}}. Reusing a background or a specific reference can be "
        "intentional, but repeatedly showing one subject photograph can weaken the narrative. Inspect the deck "
        "sequence; prefer distinct relevant assets or a native diagram for different claims. Renaming or duplicating "
        "a file does not create a different visual.",
        list));
  }
}

// Checks each readable picture for stretching and for too few pixels at its placed size. A picture
// whose size is unknown or that cannot be fitted is passed over.
void quality_findings(const PresentationSpec& deck, std::vector<std::string>& out) {
  for (std::size_t s = 0; s < deck.slides.size(); ++s) {
    const auto& elements = deck.slides[s].elements;
    for (std::size_t e = 0; e < elements.size(); ++e) {
      const auto* image = std::get_if<ImageElement>(&elements[e]);
      if (image == nullptr) continue;
      const auto pixels = pixel_size(image->path);
      if (!pixels) continue;
      const auto& g = image->geometry;
      const auto placed = fit_image_in_frame(g, pixels->first, pixels->second, image->fit,
                                             image->crop);
      if (!placed) continue;
      // The placement's left, right, top and bottom are fractions of the source cut away, so only
      // pixels that remain visible count towards the resolution.
      const double visible_width = pixels->first * (1 - placed->left - placed->right);
      const double visible_height = pixels->second * (1 - placed->top - placed->bottom);
      const double by_width = visible_width / placed->width;
      const double by_height = visible_height / placed->height;
      // The weaker axis decides; if one axis is NaN the other is used. When both are NaN, ppi is
      // NaN too, the test against 100 is false and no finding is made.
      double ratio = std::isnan(by_width) ? by_height : std::isnan(by_height) ? by_width : std::min(by_width, by_height);
      // A point is 1/72 inch. A source 1600 pixels wide with 0.125 cut from each side shows 1200
      // pixels; over 480 points that is 2.5 pixels per point, or 180 ppi.
      const double ppi = ratio * 72;
      if (image->crop) {
        const double aspect = (visible_width / visible_height) / (placed->width / placed->height);
        // Allows 2% of difference. A visible area of 1200 by 900 pixels placed at 400 by 400
        // points gives 1.33 against 1, so it would be stretched and is reported.
        if (std::fabs(aspect - 1) > 0.02) {
          out.push_back(fmt::format(
              "Slide {}, image {}: explicit crop viewport has a different aspect ratio than its frame and will "
              "stretch. Adjust the source crop or frame geometry; omit crop for automatic contain/cover. Inspect the "
              "subject after rendering.",
              s + 1, e + 1));
        }
      }
      if (ppi < 100) {
        out.push_back(fmt::format(
            "Slide {}, image {}: effective resolution approximately {} ppi. Inspect at full size; use a larger asset "
            "or reduce its displayed size if visibly soft.",
            s + 1, e + 1, static_cast<long long>(std::round(ppi))));
      }
    }
  }
}

// Extent of the shared area on each axis, in points; zero or negative when the boxes do not meet
// on that axis.
struct Overlap {
  double x = 0;
  double y = 0;
};

// For spans 0 to 100 and 80 to 200 the result is 20; for 0 to 100 and 130 to 200 it is -30. Boxes
// overlap only if both axes are positive, so callers must test or clamp each one before
// multiplying: two negatives would give a positive area.
Overlap overlap(const ElementGeometry& a, const ElementGeometry& b) {
  return {std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x),
          std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y)};
}

// Pictures and shapes are excluded because text is often laid over a panel or photograph on
// purpose, and both may run to the canvas edge.
bool content_kind(const Element& element) {
  return std::holds_alternative<TextElement>(element) || std::holds_alternative<TableElement>(element) ||
         std::holds_alternative<ChartElement>(element);
}

// Reports a short bold heading whose estimated last line holds one or two characters. The slide
// and element numbers arrive counted from 1, ready for the message.
void orphan_finding(const PresentationSpec& deck, const TextElement& text, std::size_t s, std::size_t e,
                    std::vector<std::string>& out) {
  // Written as a negated >= so that a NaN size is turned away as well.
  if (!text.bold || !(text.size >= 20) || common::scalar_count(text.text) > 100) return;
  const auto estimate = estimate_text_lines(text.text, text.font.value_or(deck.font), text.size, text.geometry.width);
  const auto breaks = static_cast<std::size_t>(std::count(text.text.begin(), text.text.end(), '\n'));
  // Explicit line breaks alone give breaks + 1 lines, so more lines mean that the text wrapped
  // somewhere. Passing this test also guarantees that the list is not empty for back() below.
  if (estimate.lines.size() <= breaks + 1) return;
  const auto& last = estimate.lines.back();
  const std::string_view fragment = common::trim_white_space_view(last.text);
  // The width limit grows with the font: at 24 points the last line must be narrower than 52.8
  // points.
  if (!fragment.empty() && common::scalar_count(fragment) <= 2 && last.width < 2.2 * text.size) {
    out.push_back(fmt::format(
        "Slide {}, heading/diagram label {} may wrap a final one- or two-character fragment onto its own line. Inspect "
        "this exact label; shorten it, widen/recompose its box, or choose balanced explicit line breaks. Do not "
        "shrink unrelated text.",
        s, e));
  }
}

// Checks margins, wrapping, overlaps and text density slide by slide. On a 960 by 540 deck the
// margins are 24 points at the sides and 8.1 at top and bottom.
void layout_findings(const PresentationSpec& deck, std::vector<std::string>& out) {
  const double mx = 0.025 * deck.width;
  const double my = 0.015 * deck.height;
  for (std::size_t s = 0; s < deck.slides.size(); ++s) {
    const auto& elements = deck.slides[s].elements;
    std::size_t characters = 0;
    for (std::size_t e = 0; e < elements.size(); ++e) {
      const Element& element = elements[e];
      const auto* text = std::get_if<TextElement>(&element);
      if (text != nullptr) characters += common::scalar_count(text->text);
      if (!content_kind(element)) continue;
      const ElementGeometry& g = element_geometry(element);
      if (g.x < mx || g.x + g.width > deck.width - mx || g.y < my || g.y + g.height > deck.height - my) {
        out.push_back(fmt::format(
            "Slide {}, content element {} is close to the canvas edge. Inspect its visible padding; keep text, data "
            "and diagram labels within a consistent safe margin (about {}pt horizontally). Full-bleed imagery may "
            "remain intentional; do not clip or crowd labels to fit a diagram.",
            s + 1, e + 1, static_cast<long long>(std::round(mx))));
      }
      if (text != nullptr) {
        orphan_finding(deck, *text, s + 1, e + 1, out);
        // Starts at 0, not e + 1, because a picture may come before or after the text in the
        // element list.
        for (std::size_t i = 0; i < elements.size(); ++i) {
          if (!std::holds_alternative<ImageElement>(elements[i])) continue;
          const Overlap o = overlap(g, element_geometry(elements[i]));
          // Share of the text box, not of the picture. A 400 by 100 text box with 100 by 100 under
          // a picture gives 0.25. Below 5% is a mere touch, and from 90% the text lies practically
          // within the picture, so neither is reported.
          const double share = std::max(o.x, 0.0) * std::max(o.y, 0.0) / (g.width * g.height);
          if (share > 0.05 && share < 0.9 && o.x > 2 && o.y > 2) {
            out.push_back(fmt::format(
                "Slide {}, text {} crosses the boundary of image {} ({}% overlap). Inspect the full-size render: keep "
                "the complete text within a clear column, or provide an intentional contrast panel across the whole "
                "text area. Do not let a subtitle disappear against only part of a photograph. This is advisory; "
                "intentional, legible overlays can remain.",
                s + 1, e + 1, i + 1, static_cast<long long>(std::round(share * 100))));
          }
        }
      }
      // Starting after e compares each pair once. Overlaps of up to 2 points on either axis are
      // tolerated.
      for (std::size_t other = e + 1; other < elements.size(); ++other) {
        if (!content_kind(elements[other])) continue;
        const Overlap o = overlap(g, element_geometry(elements[other]));
        if (o.x > 2 && o.y > 2) {
          out.push_back(fmt::format(
              "Slide {}, elements {} and {}: content boxes overlap by {:.1f} × {:.1f}pt. Confirm intentional overlay; "
              "inspect and recompose if text or data are obscured.",
              s + 1, e + 1, other + 1, o.x, o.y));
        }
      }
    }
    if (characters > 700) {
      out.push_back(fmt::format(
          "Slide {} contains {} text characters. Check density at presentation size; move supporting detail to notes "
          "or split the slide before reducing font size.",
          s + 1, characters));
    }
  }
}

}  // namespace

// The findings keep the order of these calls: whole deck, reused pictures, resolution, then
// layout. An empty list means that no check had anything to report.
std::vector<std::string> deck_audit(const PresentationSpec& deck) {
  std::vector<std::string> findings;
  deck_findings(deck, findings);
  reuse_findings(deck, findings);
  quality_findings(deck, findings);
  layout_findings(deck, findings);
  return findings;
}

// Gives one entry per slide in deck order, numbered from 1 as in the findings. The fraction goes
// through finite_or_null because compose can return NaN for a canvas without area.
nlohmann::json deck_composition_summary(const PresentationSpec& deck) {
  auto slides = Json::array();
  for (std::size_t s = 0; s < deck.slides.size(); ++s) {
    const Composition c = compose(deck, deck.slides[s]);
    slides.push_back({{"composition", c.composition},
                      {"image_area_fraction", finite_or_null(c.image_fraction)},
                      {"image_paths", c.image_paths},
                      {"native_charts", c.charts},
                      {"native_tables", c.tables},
                      {"slide", s + 1},
                      {"text_groups", c.texts},
                      {"visible_text_characters", c.characters}});
  }
  return Json{{"review_required", kReviewRequired}, {"slides", std::move(slides)}};
}

}  // namespace tarvo::documents
