// The fixed parts of a DOCX written by Tarvo; the body and its relationships
// come from the Markdown walk.

#include "documents/writers/docx_package.hpp"

#include "common/files/zip_writer.hpp"
#include "common/text/xml_escape.hpp"

#include <fmt/format.h>

namespace tarvo::documents {
namespace {

// Wraps a built body in the parts a DOCX needs and zips them. The caller fills a DocxDocument
// first; its body goes between kDocumentOpen and kSection, its links and pictures become
// relationships, and the picture bytes become media entries. Relationship ids and picture names
// are derived from one-based positions in those lists, so the order must not change once the body
// refers to them. Parts are plain strings until the ZIP writer takes them.
constexpr std::string_view kXmlHead = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
// Ends in a slash so that "hyperlink" or "image" can be appended to complete the type.
constexpr std::string_view kRelType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// The Default for png covers however many pictures there are, so no picture needs an entry. XML
// parts with a type of their own need an Override, whose name starts with a slash and must match
// the entry name in docx_package_bytes; a renamed part must change in both places.
constexpr std::string_view kContentTypes =
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
    "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
    "<Default Extension=\"png\" ContentType=\"image/png\"/>"
    "<Override PartName=\"/word/document.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
    "<Override PartName=\"/word/styles.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml\"/>"
    "<Override PartName=\"/docProps/core.xml\" ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>"
    "<Override PartName=\"/docProps/app.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.extended-properties+xml\"/></Types>";

// Leads a reader from the package root to the main document and the two property parts. Targets
// are relative to that root, hence no leading slash.
constexpr std::string_view kPackageRelationships =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
    "Target=\"word/document.xml\"/>"
    "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties\" "
    "Target=\"docProps/core.xml\"/>"
    "<Relationship Id=\"rId3\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/extended-properties\" "
    "Target=\"docProps/app.xml\"/></Relationships>";

// Holds no date, so the part is the same for each document.
constexpr std::string_view kCoreProperties =
    "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
    "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:creator>Tarvo</dc:creator></cp:coreProperties>";
constexpr std::string_view kAppProperties =
    "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\">"
    "<Application>Tarvo</Application></Properties>";

// Leaves w:document and w:body open for kSection to close. The body is inserted as a bare
// fragment, so each prefix it uses must be declared here; without xmlns:r, for example, the r:id
// of a hyperlink would make the XML ill-formed.
constexpr std::string_view kDocumentOpen =
    "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
    "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" "
    "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
    "xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><w:body>";
// Section properties must be the last child of the body, so this follows all paragraphs. The page
// is 11906 by 16838 twips; with 1440 on either side the text is 9026 twips wide.
constexpr std::string_view kSection =
    "<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/><w:pgMar w:top=\"1440\" w:right=\"1440\" w:bottom=\"1440\" "
    "w:left=\"1440\" w:header=\"851\" w:footer=\"992\" w:gutter=\"0\"/></w:sectPr></w:body></w:document>";

// Sizes are half-points, so the default of 22 is 11 points. Normal is written out here, as the
// headings below name it as their base.
std::string styles() {
  std::string out =
      "<w:styles xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:docDefaults><w:rPrDefault>"
      "<w:rPr><w:rFonts w:ascii=\"Arial Unicode MS\" w:hAnsi=\"Arial Unicode MS\" w:eastAsia=\"Arial Unicode MS\" "
      "w:cs=\"Arial Unicode MS\" w:hint=\"eastAsia\"/><w:sz w:val=\"22\"/><w:szCs w:val=\"22\"/></w:rPr>"
      "</w:rPrDefault><w:pPrDefault/></w:docDefaults>"
      "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/></w:style>";
  // `size` is in half-points; `outline` is zero-based, so Heading1 has level 0.
  struct Style {
    std::string_view id;
    int size;
    int outline;  // -1: none
  };
  // The ids must match what heading_style in the paragraph writer returns. That writer also sets a
  // size on the runs of levels 1 to 4, which overrides the one given here; deeper levels share
  // Heading4 and take its 22.
  constexpr Style kStyles[] = {{"Title", 48, -1}, {"Heading1", 36, 0}, {"Heading2", 28, 1}, {"Heading3", 24, 2},
                               {"Heading4", 22, 3}};
  for (const Style& style : kStyles) {
    out += fmt::format("<w:style w:type=\"paragraph\" w:styleId=\"{0}\"><w:name w:val=\"{0}\"/>", style.id);
    // The schema fixes the sequence basedOn, qFormat, pPr, rPr, which is why the outline test is
    // made twice instead of once.
    if (style.outline >= 0) out += "<w:basedOn w:val=\"Normal\"/>";
    out += "<w:qFormat/>";
    if (style.outline >= 0) out += fmt::format("<w:pPr><w:outlineLvl w:val=\"{}\"/></w:pPr>", style.outline);
    out += fmt::format("<w:rPr><w:color w:val=\"000000\"/><w:sz w:val=\"{0}\"/><w:szCs w:val=\"{0}\"/></w:rPr></w:style>",
                       style.size);
  }
  return out + "</w:styles>";
}

// The ids must equal those written into the body: the first link is rIdLink1, as add_hyperlink
// returned it when the list held one entry.
std::string document_relationships(const DocxDocument& document) {
  std::string out =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rIdStyles\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
      "Target=\"styles.xml\"/>";
  for (std::size_t i = 0; i < document.hyperlinks.size(); ++i) {
    // Escaping keeps an address such as "?a=1&b=2" from breaking the attribute. External marks the
    // target as lying outside the package, so no part of that name is looked for.
    out += fmt::format("<Relationship Id=\"rIdLink{}\" Type=\"{}hyperlink\" Target=\"{}\" TargetMode=\"External\"/>",
                       i + 1, kRelType, common::xml_escape(document.hyperlinks[i]));
  }
  for (std::size_t i = 0; i < document.pictures.size(); ++i) {
    // The target is relative to the word folder, so media/image1.png here is the entry
    // word/media/image1.png added below.
    out += fmt::format("<Relationship Id=\"rIdImage{0}\" Type=\"{1}image\" Target=\"media/image{0}.png\"/>", i + 1,
                       kRelType);
  }
  return out + "</Relationships>";
}

}  // namespace

// An empty body still gives the seven parts listed; the first entry the ZIP writer refuses ends
// the build with its text.
tl::expected<std::string, std::string> docx_package_bytes(const DocxDocument& document) {
  const std::string head(kXmlHead);
  std::vector<std::pair<std::string, std::string>> parts = {
      {"[Content_Types].xml", head + std::string(kContentTypes)},
      {"_rels/.rels", head + std::string(kPackageRelationships)},
      {"docProps/core.xml", head + std::string(kCoreProperties)},
      {"docProps/app.xml", head + std::string(kAppProperties)},
      {"word/document.xml", head + std::string(kDocumentOpen) + document.body + std::string(kSection)},
      {"word/styles.xml", head + styles()},
      {"word/_rels/document.xml.rels", head + document_relationships(document)},
  };
  common::ZipWriter writer;
  for (const auto& [name, bytes] : parts) {
    if (auto added = writer.add(name, bytes); !added) return tl::unexpected(added.error());
  }
  for (std::size_t i = 0; i < document.pictures.size(); ++i) {
    if (auto added = writer.add(fmt::format("word/media/image{}.png", i + 1), document.pictures[i]); !added)
      return tl::unexpected(added.error());
  }
  // finish is called on an rvalue, so the writer is given up here and must not be used afterwards.
  return std::move(writer).finish();
}

}  // namespace tarvo::documents
