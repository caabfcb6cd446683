// The skeleton's parts as fixed XML (16:9, Calibri, Office colours), and the
// slides written as two placeholders that inherit the layout's geometry.

#include "documents/writers/pptx_skeleton.hpp"

#include "common/files/zip_writer.hpp"
#include "common/text/unicode.hpp"
#include "common/text/xml_escape.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tarvo::documents {
namespace {

// Builds a .pptx package in memory: each helper returns the XML of one part or a fragment of it,
// and build_title_bullets_deck pairs these with part names and zips them. The parts refer to one
// another only by name and by relationship id, so the content types, the relationship lists and
// the part list have to agree on names, numbering and order. Slides and notes slides are numbered
// from 1. Text supplied by the caller is repaired to valid UTF-8 and XML-escaped where it enters a
// part, while the fixed strings go in as they are.
constexpr std::string_view kXmlHead = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr std::string_view kNamespaces =
    "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
    "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\"";
constexpr std::string_view kRelsNs = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr std::string_view kRelType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// Ids come from position alone, rId1 for the first pair, so reordering a caller's list changes
// what the r:id values in the matching part point to. Types and targets are not escaped here, so
// they must already be fit for an XML attribute.
std::string relationships(const std::vector<std::pair<std::string, std::string>>& type_and_target) {
  std::string out = std::string(kXmlHead) + "<Relationships xmlns=\"" + std::string(kRelsNs) + "\">";
  int id = 1;
  for (const auto& [type, target] : type_and_target) {
    // A short type such as "slide" gets the officeDocument prefix; a full URI passes unchanged,
    // which the core properties need because their type lies under the package namespace.
    const std::string full_type = type.starts_with("http") ? type : std::string(kRelType) + type;
    out += fmt::format("<Relationship Id=\"rId{}\" Type=\"{}\" Target=\"{}\"/>", id++, full_type, target);
  }
  return out + "</Relationships>";
}

// Lists the parts whose type differs from the two extension defaults. The names start with a slash
// here but not in the ZIP entries, and a part added to the package needs its own Override, or it
// counts as plain application/xml.
std::string content_types(const std::vector<TitleBulletsSlide>& slides) {
  std::string out = std::string(kXmlHead) +
                    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                    "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                    "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                    "<Override PartName=\"/ppt/presentation.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml\"/>"
                    "<Override PartName=\"/ppt/slideMasters/slideMaster1.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.presentationml.slideMaster+xml\"/>"
                    "<Override PartName=\"/ppt/slideLayouts/slideLayout1.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.presentationml.slideLayout+xml\"/>"
                    "<Override PartName=\"/ppt/notesMasters/notesMaster1.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.presentationml.notesMaster+xml\"/>"
                    "<Override PartName=\"/ppt/theme/theme1.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.theme+xml\"/>"
                    "<Override PartName=\"/ppt/theme/theme2.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.theme+xml\"/>"
                    "<Override PartName=\"/ppt/presProps.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.presentationml.presProps+xml\"/>"
                    "<Override PartName=\"/docProps/core.xml\" ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>"
                    "<Override PartName=\"/docProps/app.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.extended-properties+xml\"/>";
  for (std::size_t i = 1; i <= slides.size(); ++i) {
    out += fmt::format(
        "<Override PartName=\"/ppt/slides/slide{}.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.presentationml.slide+xml\"/>",
        i);
    // Tests the same condition as the part list, so a notes slide is declared exactly when one is
    // added.
    if (!slides[i - 1].notes) continue;
    out += fmt::format(
        "<Override PartName=\"/ppt/notesSlides/notesSlide{}.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.presentationml.notesSlide+xml\"/>",
        i);
  }
  return out + "</Types>";
}

// The title is repaired before it is escaped, so that invalid bytes in it cannot make the XML
// unreadable.
std::string core_properties(const std::string& title) {
  return std::string(kXmlHead) +
         "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
         "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
         "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><dc:title>" +
         common::xml_escape(common::lossy_utf8(title)) +
         "</dc:title><dc:creator>Tarvo</dc:creator></cp:coreProperties>";
}

// `notes` is the number of slides that have notes, not the number of note paragraphs.
std::string app_properties(std::size_t slides, std::size_t notes) {
  return std::string(kXmlHead) +
         fmt::format("<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\">"
                     "<Application>Tarvo</Application><Slides>{}</Slides><Notes>{}</Notes></Properties>",
                     slides, notes);
}

std::string presentation(std::size_t slides) {
  // rId1 is the master, rId2 the notes master, rId3 the properties; slides follow.
  std::string list;
  // Slide ids start at 256, the lowest value the format allows. The first slide gets id 256 and
  // rId4, the second 257 and rId5; the 4 must stay one more than the number of fixed entries that
  // open presentation_relationships.
  for (std::size_t i = 0; i < slides; ++i) list += fmt::format("<p:sldId id=\"{}\" r:id=\"rId{}\"/>", 256 + i, 4 + i);
  return std::string(kXmlHead) + "<p:presentation " + std::string(kNamespaces) +
         " saveSubsetFonts=\"1\"><p:sldMasterIdLst><p:sldMasterId id=\"2147483648\" r:id=\"rId1\"/></p:sldMasterIdLst>"
         "<p:notesMasterIdLst><p:notesMasterId r:id=\"rId2\"/></p:notesMasterIdLst><p:sldIdLst>" +
         list +
         "</p:sldIdLst><p:sldSz cx=\"12192000\" cy=\"6858000\"/><p:notesSz cx=\"6858000\" cy=\"9144000\"/>"
         "<p:defaultTextStyle><a:lvl1pPr><a:defRPr sz=\"1800\"><a:latin typeface=\"+mn-lt\"/></a:defRPr></a:lvl1pPr>"
         "</p:defaultTextStyle></p:presentation>";
}

// The order here is what presentation() counts on: three fixed entries, then the slides in deck
// order.
std::string presentation_relationships(std::size_t slides) {
  std::vector<std::pair<std::string, std::string>> rels = {{"slideMaster", "slideMasters/slideMaster1.xml"},
                                                           {"notesMaster", "notesMasters/notesMaster1.xml"},
                                                           {"presProps", "presProps.xml"}};
  for (std::size_t i = 1; i <= slides; ++i) rels.push_back({"slide", fmt::format("slides/slide{}.xml", i)});
  // The theme comes last so that it does not shift the slide ids: with two slides these are rId4
  // and rId5, and the theme takes rId6, which presentation() never mentions.
  rels.push_back({"theme", "theme/theme1.xml"});
  return relationships(rels);
}

constexpr std::string_view kPresentationProperties =
    "<p:presentationPr xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
    "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\"/>";

// The name goes into an attribute unescaped; the callers pass fixed text.
std::string theme(std::string_view name) {
  const char* colours[][2] = {{"dk1", "000000"},     {"lt1", "FFFFFF"},     {"dk2", "1F2937"},
                              {"lt2", "EEF1F4"},     {"accent1", "2563EB"}, {"accent2", "0EA5E9"},
                              {"accent3", "10B981"}, {"accent4", "F59E0B"}, {"accent5", "EF4444"},
                              {"accent6", "8B5CF6"}, {"hlink", "2563EB"},   {"folHlink", "7C3AED"}};
  std::string scheme;
  // Each pair becomes an element named after its slot, for example <a:dk1><a:srgbClr
  // val="000000"/></a:dk1>. The schema fixes the order of the slots, so the table must keep it.
  for (const auto& [slot, rgb] : colours) scheme += fmt::format("<a:{0}><a:srgbClr val=\"{1}\"/></a:{0}>", slot, rgb);
  // phClr stands for the colour of whichever shape uses the style. The fill, line and effect are
  // each repeated three times below because the format scheme requires at least three entries in
  // every style list.
  const std::string fill = "<a:solidFill><a:schemeClr val=\"phClr\"/></a:solidFill>";
  const std::string line = "<a:ln w=\"9525\"><a:solidFill><a:schemeClr val=\"phClr\"/></a:solidFill></a:ln>";
  const std::string effect = "<a:effectStyle><a:effectLst/></a:effectStyle>";
  return std::string(kXmlHead) +
         "<a:theme xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" name=\"" + std::string(name) +
         "\"><a:themeElements><a:clrScheme name=\"Tarvo\">" + scheme +
         "</a:clrScheme><a:fontScheme name=\"Tarvo\"><a:majorFont><a:latin typeface=\"Calibri\"/><a:ea typeface=\"\"/>"
         "<a:cs typeface=\"\"/></a:majorFont><a:minorFont><a:latin typeface=\"Calibri\"/><a:ea typeface=\"\"/>"
         "<a:cs typeface=\"\"/></a:minorFont></a:fontScheme><a:fmtScheme name=\"Tarvo\"><a:fillStyleLst>" +
         fill + fill + fill + "</a:fillStyleLst><a:lnStyleLst>" + line + line + line +
         "</a:lnStyleLst><a:effectStyleLst>" + effect + effect + effect + "</a:effectStyleLst><a:bgFillStyleLst>" +
         fill + fill + fill + "</a:bgFillStyleLst></a:fmtScheme></a:themeElements></a:theme>";
}

// A placeholder shape; `geometry` empty to inherit the layout's.
std::string placeholder(int id, std::string_view name, std::string_view type_attributes, std::string_view geometry,
                        std::string_view body) {
  // Only `geometry` may be empty, which leaves an empty spPr. `body` is ready-made XML and needs
  // at least one a:p, since a text body without a paragraph is invalid. `type_attributes` is the
  // text of the p:ph attributes, and a slide's placeholder finds its counterpart on the layout
  // through them.
  return fmt::format(
      "<p:sp><p:nvSpPr><p:cNvPr id=\"{}\" name=\"{}\"/><p:cNvSpPr><a:spLocks noGrp=\"1\"/></p:cNvSpPr>"
      "<p:nvPr><p:ph {}/></p:nvPr></p:nvSpPr><p:spPr>{}</p:spPr><p:txBody><a:bodyPr/><a:lstStyle/>{}</p:txBody></p:sp>",
      id, name, type_attributes, geometry, body);
}

// The root group takes shape id 1, so the shapes passed in are numbered from 2. The result is a
// whole p:cSld element, and slide_layout relies on it starting with exactly that tag.
std::string shape_tree(std::string_view shapes) {
  return "<p:cSld><p:spTree><p:nvGrpSpPr><p:cNvPr id=\"1\" name=\"\"/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr>"
         "<p:grpSpPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"0\" cy=\"0\"/><a:chOff x=\"0\" y=\"0\"/>"
         "<a:chExt cx=\"0\" cy=\"0\"/></a:xfrm></p:grpSpPr>" +
         std::string(shapes) + "</p:spTree></p:cSld>";
}

// Offsets and sizes are in EMU, 914400 to the inch. The title spans 609600 to 11582400 on a slide
// 12192000 wide, so both side margins are 609600. It ends at y = 1690688, above the body, which
// starts at 1825625.
constexpr std::string_view kTitleGeometry =
    "<a:xfrm><a:off x=\"609600\" y=\"365125\"/><a:ext cx=\"10972800\" cy=\"1325563\"/></a:xfrm>";
constexpr std::string_view kBodyGeometry =
    "<a:xfrm><a:off x=\"609600\" y=\"1825625\"/><a:ext cx=\"10972800\" cy=\"4351338\"/></a:xfrm>";
// Ties the logical colours to theme slots for both masters: tx1 means dk1, so text styled with tx1
// comes out in 000000 under the theme above.
constexpr std::string_view kColourMap =
    "<p:clrMap bg1=\"lt1\" tx1=\"dk1\" bg2=\"lt2\" tx2=\"dk2\" accent1=\"accent1\" accent2=\"accent2\" "
    "accent3=\"accent3\" accent4=\"accent4\" accent5=\"accent5\" accent6=\"accent6\" hlink=\"hlink\" "
    "folHlink=\"folHlink\"/>";

// The only slide part that states positions and text styles; the layout and the slides leave both
// out and inherit them. Changing a size or a bullet here therefore changes every slide.
std::string slide_master() {
  const std::string shapes = placeholder(2, "Title Placeholder 1", "type=\"title\"", kTitleGeometry, "<a:p/>") +
                             placeholder(3, "Text Placeholder 2", "type=\"body\" idx=\"1\"", kBodyGeometry, "<a:p/>");
  // rId1 is resolved in the master's own relationship list, where the layout comes first. The
  // layout id shares one number range with the master id 2147483648 in presentation(), so the two
  // must differ. Font sizes are in hundredths of a point, 4000 being 40 pt, and the negative
  // indent equal to marL hangs the bullet at the left edge while wrapped lines align with the
  // text.
  return std::string(kXmlHead) + "<p:sldMaster " + std::string(kNamespaces) + ">" + shape_tree(shapes) +
         std::string(kColourMap) +
         "<p:sldLayoutIdLst><p:sldLayoutId id=\"2147483649\" r:id=\"rId1\"/></p:sldLayoutIdLst><p:txStyles>"
         "<p:titleStyle><a:lvl1pPr><a:defRPr sz=\"4000\" b=\"1\"><a:solidFill><a:schemeClr val=\"tx1\"/></a:solidFill>"
         "<a:latin typeface=\"+mj-lt\"/></a:defRPr></a:lvl1pPr></p:titleStyle>"
         "<p:bodyStyle><a:lvl1pPr marL=\"342900\" indent=\"-342900\"><a:buFont typeface=\"Arial\"/><a:buChar char=\"\u2022\"/>"
         "<a:defRPr sz=\"2400\"><a:solidFill><a:schemeClr val=\"tx1\"/></a:solidFill><a:latin typeface=\"+mn-lt\"/>"
         "</a:defRPr></a:lvl1pPr></p:bodyStyle><p:otherStyle><a:lvl1pPr><a:defRPr sz=\"1800\"/></a:lvl1pPr>"
         "</p:otherStyle></p:txStyles></p:sldMaster>";
}

// Both placeholders have empty geometry and so take the master's. The slides repeat type="title"
// and idx="1"; a changed idx here would cut their body off from its position and style.
std::string slide_layout() {
  const std::string shapes = placeholder(2, "Title 1", "type=\"title\"", "", "<a:p/>") +
                             placeholder(3, "Content Placeholder 2", "idx=\"1\"", "", "<a:p/>");
  // The layout needs a name on p:cSld, so the plain opening tag from shape_tree is cut off by its
  // length and the named one put in its place.
  return std::string(kXmlHead) + "<p:sldLayout " + std::string(kNamespaces) + " type=\"obj\" preserve=\"1\">" +
         "<p:cSld name=\"Title and Content\">" + shape_tree(shapes).substr(std::string_view("<p:cSld>").size()) +
         "<p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:sldLayout>";
}

// Holds a body placeholder alone, with no slide image. Its box runs from 685800 to 6172200 across,
// leaving equal margins on the 6858000 wide notes page set in presentation().
std::string notes_master() {
  return std::string(kXmlHead) + "<p:notesMaster " + std::string(kNamespaces) + ">" +
         shape_tree(placeholder(2, "Notes Placeholder 1", "type=\"body\" idx=\"1\"",
                                "<a:xfrm><a:off x=\"685800\" y=\"4400550\"/><a:ext cx=\"5486400\" cy=\"3600450\"/>"
                                "</a:xfrm>",
                                "<a:p/>")) +
         std::string(kColourMap) + "</p:notesMaster>";
}

// One paragraph with one run. A newline in the text does not start another paragraph, so text of
// several lines has to be split first, as notes_slide does. Repair comes before escaping here too.
std::string paragraph(std::string_view text) {
  return "<a:p><a:r><a:rPr lang=\"en-US\" dirty=\"0\"/><a:t>" + common::xml_escape(common::lossy_utf8(text)) +
         "</a:t></a:r></a:p>";
}

std::string slide(const TitleBulletsSlide& content) {
  std::string bullets;
  for (const auto& bullet : content.bullets) bullets += paragraph(bullet);
  // Keeps the text body valid when the slide has no bullets.
  if (bullets.empty()) bullets = "<a:p/>";
  // The ids, type and idx match those of slide_layout; with empty geometry the two shapes land
  // where the master puts them.
  const std::string shapes = placeholder(2, "Title 1", "type=\"title\"", "", paragraph(content.title)) +
                             placeholder(3, "Content Placeholder 2", "idx=\"1\"", "", bullets);
  return std::string(kXmlHead) + "<p:sld " + std::string(kNamespaces) + ">" + shape_tree(shapes) +
         "<p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:sld>";
}

// The notes page: the notes as the body placeholder's paragraphs, one per line.
std::string notes_slide(std::string_view notes) {
  // Blank lines are kept as empty paragraphs: "a\n\nb" gives three, a trailing newline adds an
  // empty last one, and empty notes still give one, so the text body always has a paragraph.
  std::string paragraphs;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = notes.find('\n', start);
    paragraphs += paragraph(notes.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return std::string(kXmlHead) + "<p:notes " + std::string(kNamespaces) + ">" +
         shape_tree(placeholder(2, "Notes Placeholder 1", "type=\"body\" idx=\"1\"", "", paragraphs)) +
         "<p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:notes>";
}

}  // namespace

// Collects all parts first and zips them afterwards. The slides are used as given: default titles
// and the removal of empty bullets are the caller's work.
tl::expected<std::string, std::string> build_title_bullets_deck(const std::string& title,
                                                                const std::vector<TitleBulletsSlide>& slides) {
  // Targets in a relationship list are relative to the folder of the part it belongs to, hence
  // "../" from the masters and layouts and none from the package root. The notes master has a
  // theme part of its own, theme2.xml, next to the slide master's theme1.xml.
  std::vector<std::pair<std::string, std::string>> parts = {
      {"[Content_Types].xml", content_types(slides)},
      {"_rels/.rels", relationships({{"officeDocument", "ppt/presentation.xml"},
                                     {"http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties", "docProps/core.xml"},
                                     {"extended-properties", "docProps/app.xml"}})},
      {"docProps/core.xml", core_properties(title)},
      {"docProps/app.xml",
       app_properties(slides.size(), static_cast<std::size_t>(std::count_if(
                                         slides.begin(), slides.end(), [](const auto& s) { return s.notes.has_value(); })))},
      {"ppt/presentation.xml", presentation(slides.size())},
      {"ppt/_rels/presentation.xml.rels", presentation_relationships(slides.size())},
      {"ppt/presProps.xml", std::string(kXmlHead) + std::string(kPresentationProperties)},
      {"ppt/slideMasters/slideMaster1.xml", slide_master()},
      {"ppt/slideMasters/_rels/slideMaster1.xml.rels",
       relationships({{"slideLayout", "../slideLayouts/slideLayout1.xml"}, {"theme", "../theme/theme1.xml"}})},
      {"ppt/slideLayouts/slideLayout1.xml", slide_layout()},
      {"ppt/slideLayouts/_rels/slideLayout1.xml.rels", relationships({{"slideMaster", "../slideMasters/slideMaster1.xml"}})},
      {"ppt/notesMasters/notesMaster1.xml", notes_master()},
      {"ppt/notesMasters/_rels/notesMaster1.xml.rels", relationships({{"theme", "../theme/theme2.xml"}})},
      {"ppt/theme/theme1.xml", theme("Tarvo")},
      {"ppt/theme/theme2.xml", theme("Tarvo Notes")},
  };
  // Part names use i + 1, as in content_types and presentation_relationships.
  for (std::size_t i = 0; i < slides.size(); ++i) {
    parts.push_back({fmt::format("ppt/slides/slide{}.xml", i + 1), slide(slides[i])});
    std::vector<std::pair<std::string, std::string>> slide_rels = {{"slideLayout", "../slideLayouts/slideLayout1.xml"}};
    // Notes that are present but empty still make a notes slide, in line with the content types
    // and the count in app.xml. It takes its slide's number, so notes on slides 1 and 3 alone give
    // notesSlide1 and notesSlide3. The link runs both ways: the slide lists its notes, and the
    // notes list their slide and the notes master.
    if (slides[i].notes) {
      slide_rels.push_back({"notesSlide", fmt::format("../notesSlides/notesSlide{}.xml", i + 1)});
      parts.push_back({fmt::format("ppt/notesSlides/notesSlide{}.xml", i + 1), notes_slide(*slides[i].notes)});
      parts.push_back({fmt::format("ppt/notesSlides/_rels/notesSlide{}.xml.rels", i + 1),
                       relationships({{"notesMaster", "../notesMasters/notesMaster1.xml"},
                                      {"slide", fmt::format("../slides/slide{}.xml", i + 1)}})});
    }
    // Added last because the list gains its second entry only when there are notes.
    parts.push_back({fmt::format("ppt/slides/_rels/slide{}.xml.rels", i + 1), relationships(slide_rels)});
  }
  common::ZipWriter writer;
  for (const auto& [name, bytes] : parts) {
    // The first part that cannot be added ends the build with the writer's error, and no partial
    // package is returned.
    if (auto added = writer.add(name, bytes); !added) return tl::unexpected(added.error());
  }
  return std::move(writer).finish();
}

}  // namespace tarvo::documents
