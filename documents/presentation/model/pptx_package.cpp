/*
 * Assembles the package in memory as a map from part name to bytes: the skeleton is unzipped into
 * it, edited and zipped again. While a slide is written, element_xml calls back into PackageBuild
 * to register pictures and charts; those calls add parts and collect the relationships of the
 * current slide. Content types come last because they depend on the final chart count. TRY hands
 * the first error straight back to the caller, so a failed build yields no bytes.
 */
#include "documents/presentation/model/pptx_package.hpp"

#include "common/crypto/sha256.hpp"
#include "common/files/regular_file.hpp"
#include "common/files/zip.hpp"
#include "common/files/zip_writer.hpp"
#include "common/text/replace_all.hpp"
#include "common/text/unicode.hpp"
#include "common/try.hpp"
#include "documents/images/decode/image_header.hpp"
#include "documents/presentation/chart/native_chart.hpp"
#include "documents/presentation/model/deck_validation.hpp"
#include "documents/presentation/model/rgb_color.hpp"
#include "documents/presentation/model/slide_xml.hpp"
#include "documents/records/record_checks.hpp"
#include "documents/writers/pptx_skeleton.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <map>

namespace tarvo::documents {
namespace {

namespace fs = std::filesystem;
using Parts = std::map<std::string, std::string>;

constexpr std::string_view kRelationshipType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
// The skeleton is ours, but its parts are still read under a bound.
constexpr std::size_t kSkeletonPartLimit = 32u << 20;

// The pointer refers to the string inside the map, so edits through it change the part itself.
// Adding other parts does not move it, as std::map keeps its nodes in place.
tl::expected<std::string*, std::string> part_text(Parts& parts, const std::string& name) {
  const auto found = parts.find(name);
  if (found == parts.end()) return tl::unexpected("the presentation skeleton lacks " + name);
  if (!common::is_valid_utf8(found->second)) return tl::unexpected(std::string("invalid utf-8 sequence in ") + name);
  return &found->second;
}

// The first `<p:sldSz .../>` with no ">" inside before its "/>".
void set_slide_size(std::string& presentation, double width, double height) {
  // A tag that is not self-closing is passed over. If no match turns up, the skeleton's own size
  // stays and no error is raised.
  for (std::size_t at = presentation.find("<p:sldSz"); at != std::string::npos;
       at = presentation.find("<p:sldSz", at + 1)) {
    const std::size_t close = presentation.find('>', at);
    if (close == std::string::npos) return;
    if (presentation[close - 1] != '/') continue;
    presentation.replace(at, close + 1 - at,
                         fmt::format(R"(<p:sldSz cx="{}" cy="{}" type="custom"/>)", points_to_emu(width),
                                     points_to_emu(height)));
    return;
  }
}

std::string relationship(std::string_view id, std::string_view type, std::string_view target) {
  return fmt::format(R"(<Relationship Id="{}" Type="{}{}" Target="{}"/>)", id, kRelationshipType, type, target);
}

// The target is relative to the chart part's folder: for chart 2 it leads from ppt/charts to
// ppt/embeddings/chart2.xlsx.
std::string chart_relationships(std::size_t chart) {
  return R"(<?xml version="1.0" encoding="UTF-8"?>)"
         "\n"
         R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)" +
         relationship(kWorkbookRelationshipId, "package", fmt::format("../embeddings/chart{}.xlsx", chart)) +
         "</Relationships>";
}

// The package under construction: its parts, the media by content digest
// and the counters, and the relationships of the slide being written.
class PackageBuild final : public SlidePartRegistry {
 public:
  explicit PackageBuild(Parts parts) : parts_(std::move(parts)) {}

  // Adds the picture to the package if its content is new, links it to the current slide and
  // returns the link's id with the pixel size. May only be called while write_slide is collecting
  // relationships, or the link would be lost at the next clear.
  tl::expected<PictureMedia, std::string> register_image(const std::string& path, std::size_t shape_id) override {
    if (!fs::path(path).is_absolute()) return tl::unexpected(fmt::format("image {}: image path must be absolute", path));
    std::error_code error;
    const auto status = fs::status(path, error);
    if (error) return tl::unexpected(fmt::format("image {}: {}", path, error.message()));
    if (!fs::is_regular_file(status)) return tl::unexpected(fmt::format("image {}: not a regular file", path));
    const auto size = fs::file_size(path, error);
    if (error) return tl::unexpected(fmt::format("image {}: {}", path, error.message()));
    // Refuses an oversized file before reading it. The read below carries the same limit, because
    // the file can grow in between.
    if (size > kMaxImageBytes) return tl::unexpected(std::string(kDeckImageTooLarge));
    auto bytes = common::read_regular_file(path, kMaxImageBytes);
    if (!bytes) return tl::unexpected(bytes.error().message);
    // The format comes from the bytes, not from the file name, and also decides the extension of
    // the stored part.
    const ImageFormat format = TRY(detect_image_format_or_text(*bytes));
    if (format != ImageFormat::kPng && format != ImageFormat::kJpeg) return tl::unexpected(std::string(kImageFormatRefusal));
    const ImageHeader header = TRY(read_image_header(*bytes, format));
    if (header.width == 0 || header.height == 0) return tl::unexpected(std::string("empty image"));
    const std::string digest = common::sha256_hex(std::string_view(*bytes));
    // Keyed by content, so one picture used on three slides, even through different paths, is
    // stored once and linked three times.
    auto known = media_.find(digest);
    if (known == media_.end()) {
      const std::string name =
          fmt::format("tarvo-image-{}.{}", ++image_counter_, format == ImageFormat::kPng ? "png" : "jpeg");
      parts_["ppt/media/" + name] = std::move(*bytes);
      known = media_.emplace(digest, name).first;
    }
    // The id needs to be unique only within its slide, as each slide has its own relationships
    // part; tarvoImage2 may occur on several slides.
    const std::string id = fmt::format("tarvoImage{}", shape_id);
    relationships_ += relationship(id, "image", "../media/" + known->second);
    return PictureMedia{id, static_cast<double>(header.width), static_cast<double>(header.height)};
  }

  tl::expected<std::string, std::string> register_chart(const ChartSpec& chart, std::size_t shape_id,
                                                        std::string_view font_family,
                                                        std::string_view background) override {
    // Counts through the whole deck and is not reset per slide. A failed chart uses up its number,
    // but that error also ends the build, so a finished package has no gaps.
    const std::uint32_t c = ++chart_counter_;
    NativeChartPart part = TRY(build_native_chart_part(chart, font_family, background));
    parts_[fmt::format("ppt/charts/chart{}.xml", c)] = std::move(part.chart_xml);
    parts_[fmt::format("ppt/embeddings/chart{}.xlsx", c)] = std::move(part.workbook);
    parts_[fmt::format("ppt/charts/_rels/chart{}.xml.rels", c)] = chart_relationships(c);
    const std::string id = fmt::format("tarvoChart{}", shape_id);
    relationships_ += relationship(id, "chart", fmt::format("../charts/chart{}.xml", c));
    return id;
  }

  // Replaces the skeleton's slide `n`, counted from 1, and extends its relationships.
  tl::expected<void, std::string> write_slide(const PresentationSpec& deck, std::size_t n) {
    const DeckSlide& slide = deck.slides[n - 1];
    const std::string& background = slide.background ? *slide.background : deck.background;
    std::string shapes;
    // Must happen before the elements are rendered: the registry calls made by element_xml fill
    // this text, and leftovers would link the previous slide's media here.
    relationships_.clear();
    for (std::size_t i = 0; i < slide.elements.size(); ++i) {
      // Shape ids start at 2, so the first element gets 2 and the third gets 4. Picture and chart
      // ids are built from them.
      shapes += TRY(element_xml(slide.elements[i], i + 2, deck.font, background, *this));
    }
    const std::string normalised = TRY(parse_rgb_color(background));
    parts_[fmt::format("ppt/slides/slide{}.xml", n)] = slide_part_xml(normalised, shapes);
    // The skeleton's relationships file is extended rather than replaced, so the links it already
    // holds survive.
    std::string* rels = TRY(part_text(parts_, fmt::format("ppt/slides/_rels/slide{}.xml.rels", n)));
    *rels = common::replace_all(*rels, "</Relationships>", relationships_ + "</Relationships>");
    return {};
  }

  // Has to run after the last slide, when the chart counter is final.
  tl::expected<void, std::string> add_content_types() {
    std::string* types = TRY(part_text(parts_, "[Content_Types].xml"));
    std::string addition;
    for (const auto& [extension, type] : {std::pair{"png", "image/png"}, std::pair{"jpeg", "image/jpeg"}}) {
      // Content types allow one default per extension, so an entry the skeleton already has is not
      // added again.
      if (types->find(fmt::format("Extension=\"{}\"", extension)) == std::string::npos) {
        addition += fmt::format(R"(<Default Extension="{}" ContentType="{}"/>)", extension, type);
      }
    }
    if (chart_counter_ >= 1) {
      addition +=
          R"(<Default Extension="xlsx" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"/>)";
      // Every number from 1 to the counter has a chart part, so each override names an existing
      // one.
      for (std::uint32_t c = 1; c <= chart_counter_; ++c) {
        addition += fmt::format(
            R"(<Override PartName="/ppt/charts/chart{}.xml" ContentType="application/vnd.openxmlformats-officedocument.drawingml.chart+xml"/>)",
            c);
      }
    }
    *types = common::replace_all(*types, "</Types>", addition + "</Types>");
    return {};
  }

  Parts& parts() { return parts_; }

 private:
  Parts parts_;
  // Content digest to file name under ppt/media, kept for the whole package.
  std::map<std::string, std::string> media_;
  std::uint32_t image_counter_ = 0;
  std::uint32_t chart_counter_ = 0;
  // Relationship elements of the slide being written, not yet in any part.
  std::string relationships_;
};

// Gives each deck slide a skeleton slide with an empty title, no bullets and its notes.
// write_slide relies on this one-to-one match, as it looks up the relationships part by slide
// number.
tl::expected<Parts, std::string> skeleton_parts(const PresentationSpec& deck) {
  std::vector<TitleBulletsSlide> slides;
  slides.reserve(deck.slides.size());
  for (const DeckSlide& slide : deck.slides) slides.push_back({"", {}, slide_notes_text(slide)});
  auto skeleton = build_title_bullets_deck(deck.title, slides);
  if (!skeleton) return tl::unexpected(skeleton.error());
  auto archive = common::ZipArchive::open_bytes(std::move(*skeleton));
  if (!archive) return tl::unexpected(archive.error().message);
  Parts parts;
  for (std::size_t i = 0; i < archive->size(); ++i) {
    auto bytes = archive->read_entry(i, kSkeletonPartLimit);
    if (!bytes) return tl::unexpected(bytes.error().message);
    parts[archive->entries()[i].name] = std::move(*bytes);
  }
  return parts;
}

}  // namespace

// The "Sources:" heading is written even when the slide has none.
std::string slide_notes_text(const DeckSlide& slide) {
  std::string notes = slide.notes + "\n\nSources:\n";
  for (std::size_t i = 0; i < slide.sources.size(); ++i) notes += (i ? "\n" : "") + slide.sources[i];
  return notes;
}

tl::expected<std::string, std::string> pptx_package_write(const PresentationSpec& deck) {
  // Comes first because write_slide and the skeleton take the slides and their values as checked.
  TRY(validate_deck_elements(deck));
  PackageBuild build(TRY(skeleton_parts(deck)));
  std::string* presentation = TRY(part_text(build.parts(), "ppt/presentation.xml"));
  set_slide_size(*presentation, deck.width, deck.height);
  for (std::size_t n = 1; n <= deck.slides.size(); ++n) TRY(build.write_slide(deck, n));
  TRY(build.add_content_types());
  common::ZipWriter writer;
  // The map yields names in byte order, so the order of entries does not depend on the order in
  // which parts were added, and "[Content_Types].xml" precedes "_rels/" and "ppt/".
  for (const auto& [name, bytes] : build.parts()) TRY(writer.add(name, bytes));
  return std::move(writer).finish();
}

}  // namespace tarvo::documents
