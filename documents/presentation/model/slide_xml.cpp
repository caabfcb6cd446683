/*
 * Writes slide XML by filling string templates. element_xml picks the writer for an element's
 * kind, and that writer returns one shape or the first error met. Text boxes and table cells share
 * text_body_xml; tables and charts share graphic_frame. Pictures and charts go to the
 * SlidePartRegistry first, because their XML embeds the relationship id it returns. slide_part_xml
 * wraps the joined shapes with the background and has no way to report an error, so its colour
 * must be normalised beforehand.
 */
#include "documents/presentation/model/slide_xml.hpp"

#include "common/text/xml_escape.hpp"
#include "common/try.hpp"
#include "documents/presentation/model/image_fit.hpp"
#include "documents/presentation/model/rgb_color.hpp"
#include "documents/records/record_checks.hpp"

#include <fmt/format.h>

#include <cmath>
#include <iterator>

namespace tarvo::documents {
namespace {

using Xml = tl::expected<std::string, std::string>;

// 4 points in EMU, at 12700 to the point, kept as text because it is pasted into attributes.
// table_fitting.cpp takes 8 points off a cell's width and height for the same margins, so the two
// must change together.
constexpr std::string_view kCellMargin = "50800";
// Equal to kCellLineFactor in table_fitting.cpp, so that cells are measured at the spacing they
// are written with.
constexpr double kCellLineSpacing = 1.1;

struct Preset {
  std::string_view shape;
  std::string_view prst;
};
constexpr Preset kPresets[] = {{"rect", "rect"},         {"round_rect", "roundRect"},   {"ellipse", "ellipse"},
                               {"line", "line"},         {"arrow", "rightArrow"},      {"right_arrow", "rightArrow"},
                               {"left_arrow", "leftArrow"}, {"up_arrow", "upArrow"},   {"down_arrow", "downArrow"}};

// A factor in hundredths or thousandths, rounded half away from zero and
// clamped to the unsigned 32-bit range.
std::uint32_t scaled(double value, double factor) {
  const double rounded = std::round(value * factor);
  // Written as a negation so that NaN also gives 0.
  if (!(rounded > 0)) return 0;
  return rounded >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(rounded);
}

// The colour goes in unescaped, so it must already have passed parse_rgb_color.
std::string solid_fill(std::string_view color) {
  return fmt::format(R"(<a:solidFill><a:srgbClr val="{}"/></a:solidFill>)", color);
}

// extra is pasted as it stands right after the name attribute, so it must begin with a space and
// be escaped already. The id also ends the name: id 2 with "Text" gives "Text 2".
std::string non_visual(std::size_t id, std::string_view name, std::string_view extra = {}) {
  return fmt::format(R"(<p:cNvPr id="{}" name="{} {}"{}/>)", id, name, id, extra);
}

Xml text_xml(const TextElement& e, std::size_t id, std::string_view deck_font) {
  // A value other than center or right is written as left, and an anchor other than middle or
  // bottom as top.
  const std::string_view align = e.align == "center" ? "ctr" : e.align == "right" ? "r" : "l";
  const std::string_view anchor = e.vertical_align == "middle" ? "ctr" : e.vertical_align == "bottom" ? "b" : "t";
  const std::string color = TRY(parse_rgb_color(e.color));
  const std::string_view typeface = e.font ? std::string_view(*e.font) : deck_font;
  // TextRunStyle holds views, so color must stay alive until text_body_xml has returned.
  const TextRunStyle style{e.size, color, typeface, e.bold, e.italic, align, anchor, e.line_spacing};
  return "<p:sp><p:nvSpPr>" + non_visual(id, "Text") +
         R"(<p:cNvSpPr txBox="1"/><p:nvPr/></p:nvSpPr><p:spPr>)" +
         xfrm_xml(e.geometry) +
         R"(<a:prstGeom prst="rect"><a:avLst/></a:prstGeom><a:noFill/><a:ln><a:noFill/></a:ln></p:spPr><p:txBody>)" +
         text_body_xml(e.text, style) + "</p:txBody></p:sp>";
}

Xml picture_xml(const ImageElement& e, std::size_t id, SlidePartRegistry& registry) {
  // Registration comes first because the placement needs the pixel size it returns.
  const PictureMedia media = TRY(registry.register_image(e.path, id));
  const auto& g = e.geometry;
  const ImagePlacement placed =
      TRY(fit_image_in_frame(g, media.pixel_width, media.pixel_height, e.fit, e.crop));
  const std::string source = src_rect_xml({placed.left, placed.top, placed.right, placed.bottom});
  return "<p:pic><p:nvPicPr>" + non_visual(id, "Image", fmt::format(R"( descr="{}")", xml_escape_text(e.alt))) +
         R"(<p:cNvPicPr><a:picLocks noChangeAspect="1"/></p:cNvPicPr><p:nvPr/></p:nvPicPr><p:blipFill>)" +
         fmt::format(R"(<a:blip r:embed="{}"/>)", media.relationship_id) + source +
         "<a:stretch><a:fillRect/></a:stretch></p:blipFill><p:spPr>" +
         xfrm_xml({placed.x, placed.y, placed.width, placed.height}) +
         R"(<a:prstGeom prst="rect"><a:avLst/></a:prstGeom></p:spPr></p:pic>)";
}

// `a:off` and `a:ext` in EMU, the body of both transform elements.
std::string offset_extent(const ElementGeometry& g) {
  return fmt::format(R"(<a:off x="{}" y="{}"/><a:ext cx="{}" cy="{}"/>)", points_to_emu(g.x), points_to_emu(g.y),
                     points_to_emu(g.width), points_to_emu(g.height));
}

// Frames take p:xfrm where shapes take a:xfrm, which is why offset_extent writes only the inner
// part. uri tells the reader what kind of content data holds.
std::string graphic_frame(std::size_t id, std::string_view name, const ElementGeometry& g, std::string_view uri,
                          std::string_view data) {
  return "<p:graphicFrame><p:nvGraphicFramePr>" + non_visual(id, name) +
         "<p:cNvGraphicFramePr/><p:nvPr/></p:nvGraphicFramePr><p:xfrm>" + offset_extent(g) + "</p:xfrm>" +
         fmt::format(R"(<a:graphic><a:graphicData uri="{}">)", uri) + std::string(data) +
         "</a:graphicData></a:graphic></p:graphicFrame>";
}

Xml table_xml(const TableElement& e, std::size_t id, std::string_view deck_font) {
  const std::size_t columns = e.rows.empty() ? 0 : e.rows.front().size();
  const double rows = static_cast<double>(e.rows.size());
  // Rows get equal shares of the frame: 200 points over 4 rows is 50 points each, or 635000 EMU.
  const std::int64_t row_height = points_to_emu(e.geometry.height / rows);
  std::string body;
  for (std::size_t r = 0; r < e.rows.size(); ++r) {
    const bool header = r == 0;
    fmt::format_to(std::back_inserter(body), R"(<a:tr h="{}">)", row_height);
    for (const std::string& cell : e.rows[r]) {
      // A header without its own text colour takes the table's colour, whereas its fill falls back
      // to a default separate from the body's.
      const std::string color = TRY(parse_rgb_color(header && e.header_color ? *e.header_color : e.color));
      const TextRunStyle style{e.size, color, deck_font, header, false, "l", "t", kCellLineSpacing};
      const std::optional<std::string>& own_fill = header ? e.header_fill : e.body_fill;
      const std::string fill =
          TRY(parse_rgb_color(own_fill ? *own_fill : header ? kDefaultHeaderFill : kDefaultBodyFill));
      body += "<a:tc><a:txBody>" + text_body_xml(cell, style) + "</a:txBody>" +
              fmt::format(R"(<a:tcPr marL="{0}" marR="{0}" marT="{0}" marB="{0}">)", kCellMargin) + solid_fill(fill) +
              "</a:tcPr></a:tc>";
    }
    body += "</a:tr>";
  }
  const std::string table = R"(<a:tbl><a:tblPr firstRow="1"/><a:tblGrid>)" +
                            table_grid_cols_xml(e.geometry.width, e.column_widths, columns) + "</a:tblGrid>" + body +
                            "</a:tbl>";
  return graphic_frame(id, "Table", e.geometry, "http://schemas.openxmlformats.org/drawingml/2006/table", table);
}

Xml chart_xml(const ChartElement& e, std::size_t id, std::string_view deck_font, std::string_view background,
              SlidePartRegistry& registry) {
  // The frame holds only a reference; the chart's own content is left to the registry.
  const std::string relationship = TRY(registry.register_chart(e.chart, id, deck_font, background));
  const std::string chart = fmt::format(
      R"(<c:chart xmlns:c="http://schemas.openxmlformats.org/drawingml/2006/chart" )"
      R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" r:id="{}"/>)",
      relationship);
  return graphic_frame(id, "Chart", e.geometry, "http://schemas.openxmlformats.org/drawingml/2006/chart", chart);
}

Xml shape_xml(const ShapeElement& e, std::size_t id) {
  std::string_view prst = "rect";
  for (const Preset& preset : kPresets) {
    if (preset.shape == e.shape) prst = preset.prst;
  }
  const std::string fill = e.fill ? solid_fill(TRY(parse_rgb_color(*e.fill))) : std::string("<a:noFill/>");
  // The stroke width counts only when a stroke colour is given; without one the outline is
  // switched off explicitly.
  const std::string outline =
      e.stroke ? fmt::format(R"(<a:ln w="{}">{}</a:ln>)", points_to_emu(e.stroke_width), solid_fill(TRY(parse_rgb_color(*e.stroke))))
               : std::string("<a:ln><a:noFill/></a:ln>");
  return "<p:sp><p:nvSpPr>" + non_visual(id, "Diagram shape") + "<p:cNvSpPr/><p:nvPr/></p:nvSpPr><p:spPr>" +
         xfrm_xml(e.geometry) +
         fmt::format(R"(<a:prstGeom prst="{}"><a:avLst/></a:prstGeom>)", prst) + fill + outline + "</p:spPr></p:sp>";
}

}  // namespace

std::string xml_escape_text(std::string_view text) { return common::xml_escape(text); }

std::string xfrm_xml(const ElementGeometry& box) { return "<a:xfrm>" + offset_extent(box) + "</a:xfrm>"; }

std::string text_body_xml(std::string_view text, const TextRunStyle& style) {
  // Zero insets give a text box's text the full width, which is the width
  // deck_text_overflow_findings measures; cell margins are set separately in table_xml. With
  // autofit off, text that overflows keeps its size.
  std::string out = fmt::format(
      R"(<a:bodyPr anchor="{}" wrap="square" lIns="0" rIns="0" tIns="0" bIns="0"><a:noAutofit/></a:bodyPr><a:lstStyle/>)",
      style.anchor);
  const std::string typeface = xml_escape_text(style.typeface);
  const std::uint32_t size = scaled(style.size, 100);
  // The typeface is named for Latin, East Asian and complex scripts alike, so one font is asked
  // for throughout mixed text.
  const std::string fonts =
      fmt::format(R"(<a:latin typeface="{0}"/><a:ea typeface="{0}"/><a:cs typeface="{0}"/>)", typeface);
  // Paragraphs repeat the same properties, so these are formatted once. Size is in hundredths of a
  // point and spacing in thousandths of a percent: 24 becomes 2400 and 1.1 becomes 110000.
  const std::string head = fmt::format(
      R"(<a:pPr algn="{}"><a:lnSpc><a:spcPct val="{}"/></a:lnSpc><a:buNone/></a:pPr><a:r><a:rPr sz="{}" b="{}" i="{}">)"
      R"({}{}</a:rPr><a:t xml:space="preserve">)",
      style.align, scaled(style.line_spacing, 100000), size, style.bold ? 1 : 0, style.italic ? 1 : 0,
      solid_fill(style.color), fonts);
  std::size_t start = 0;
  while (true) {
    // An empty segment still makes a paragraph: "a\n\nb" gives three, and a trailing newline adds
    // an empty last one. start may then equal the text's size, which substr accepts.
    const std::size_t end = text.find('\n', start);
    const std::string_view segment = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    out += "<a:p>" + head + xml_escape_text(segment) + fmt::format(R"(</a:t></a:r><a:endParaRPr sz="{}"/></a:p>)", size);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

std::string slide_part_xml(std::string_view background, std::string_view shapes) {
  // The root group takes id 1, which is why element ids start at 2.
  return R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
         "\n"
         R"(<p:sld xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" )"
         R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" )"
         R"(xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main"><p:cSld><p:bg><p:bgPr>)" +
         solid_fill(background) +
         R"(<a:effectLst/></p:bgPr></p:bg><p:spTree><p:nvGrpSpPr><p:cNvPr id="1" name=""/><p:cNvGrpSpPr/><p:nvPr/>)"
         "</p:nvGrpSpPr><p:grpSpPr/>" +
         std::string(shapes) + "</p:spTree></p:cSld><p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:sld>";
}

tl::expected<std::string, std::string> element_xml(const Element& element, std::size_t shape_id,
                                                   std::string_view deck_font, std::string_view background,
                                                   SlidePartRegistry& registry) {
  // The cases follow the order of the alternatives in Element, and std::get throws if the two
  // disagree. A further alternative would land in default and throw there, so it needs its own
  // case.
  switch (element.index()) {
    case 0: return text_xml(std::get<TextElement>(element), shape_id, deck_font);
    case 1: return picture_xml(std::get<ImageElement>(element), shape_id, registry);
    case 2: return table_xml(std::get<TableElement>(element), shape_id, deck_font);
    case 3: return chart_xml(std::get<ChartElement>(element), shape_id, deck_font, background, registry);
    default: return shape_xml(std::get<ShapeElement>(element), shape_id);
  }
}

}  // namespace tarvo::documents
