// convert_file from every kind of source it reads whole: a page of any
// source shows the document's text as written and holds no live markup, a
// document past the index's bounded text keeps every word, a deep one keeps
// its text, a table cell's lines stay lines, a bomb and one longer than a
// conversion reads are refused unwritten; and measured against LibreOffice,
// the words of a long report and of Word's other parts.

#include "assistant/chat/executors/office/convert_file_executor.hpp"
#include "assistant/chat/executors/office/verify_document_executor.hpp"

#include "assistant/tests/chat_store_fixture.hpp"
#include "common/files/zip.hpp"
#include "common/text/xml_escape.hpp"
#include "documents/office/workbook_file.hpp"
#include "documents/office/workbook_spec.hpp"
#include "documents/runtime/runtime_locator.hpp"
#include "documents/tests/images/image_fixtures.hpp"
#include "documents/tests/presentation/model/libreoffice_run.hpp"
#include "documents/verification/word_measure.hpp"
#include "extract/document_text.hpp"
#include "extract/tests/pdf_builder.hpp"
#include "extract/tests/zip_builder.hpp"
#include "platform/process/child_process.hpp"
#include "tests/support/file_text.hpp"
#include "tests/support/http_stand_in.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace tarvo::assistant {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A string_view cannot be added to a std::string with +, hence the std::string(kWordNamespace)
// wherever the XML is put together.
constexpr std::string_view kWordNamespace = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

// Each string becomes one paragraph with one run. The text is escaped here, so a line such as <b>
// is stored as &lt;b&gt; and is text of the document, not markup of the part.
std::string word_document(const std::vector<std::string>& paragraphs) {
  std::string body;
  for (const std::string& p : paragraphs) body += "<w:p><w:r><w:t>" + common::xml_escape(p) + "</w:t></w:r></w:p>";
  return "<w:document xmlns:w=\"" + std::string(kWordNamespace) + "\"><w:body>" + body + "</w:body></w:document>";
}

// The package holds the document part alone, without content types or relationships. That is
// enough for the text, Markdown and page conversions that use it; the documents meant for
// LibreOffice to open are built with those parts.
std::string docx(const std::vector<std::string>& paragraphs) {
  return extract::testing::build_zip({{"word/document.xml", word_document(paragraphs)}});
}

// text_body goes in as it stands, so the caller escapes its text and may pass nested elements.
// Only the office and text prefixes are declared: content with tables needs a root element of its
// own.
std::string odt_content(const std::string& text_body) {
  return "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
         "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"><office:body><office:text>" +
         text_body + "</office:text></office:body></office:document-content>";
}

std::string odt(const std::vector<std::string>& paragraphs) {
  std::string body;
  for (const std::string& p : paragraphs) body += "<text:p>" + common::xml_escape(p) + "</text:p>";
  // The mimetype entry comes first, where an OpenDocument package keeps it.
  return extract::testing::build_zip(
      {{"mimetype", "application/vnd.oasis.opendocument.text", false}, {"content.xml", odt_content(body)}});
}

// The prefixes p and a are bound to the short names "p" and "a", not to PresentationML's own
// namespaces, so the conversions using this slide rest on prefixes or local names. `shapes` goes
// in unescaped.
std::string slide(const std::string& shapes) {
  return "<p:sld xmlns:p=\"p\" xmlns:a=\"a\"><p:cSld><p:spTree>" + shapes + "</p:spTree></p:cSld></p:sld>";
}

// One slide per paragraph.
std::string pptx(const std::vector<std::string>& paragraphs) {
  std::vector<extract::testing::ZipPart> parts;
  // Slide parts are numbered from 1, so paragraph 0 is written to slide1.xml.
  for (std::size_t i = 0; i < paragraphs.size(); ++i) {
    parts.emplace_back("ppt/slides/slide" + std::to_string(i + 1) + ".xml",
                       slide("<p:sp><p:txBody><a:p><a:r><a:t>" + common::xml_escape(paragraphs[i]) +
                             "</a:t></a:r></a:p></p:txBody></p:sp>"));
  }
  return extract::testing::build_zip(parts);
}

// Chapters are XHTML and go in unescaped. spine_repeats lists every chapter that many times in the
// reading order while its file is stored once, which makes a book that is long to read and small
// on disk.
std::string epub_with_chapters(const std::vector<std::string>& chapters, std::size_t spine_repeats = 1) {
  std::vector<extract::testing::ZipPart> parts{
      {"mimetype", "application/epub+zip", false},
      {"META-INF/container.xml", "<container><rootfiles><rootfile full-path=\"book.opf\"/></rootfiles></container>"}};
  std::string manifest;
  std::string spine;
  for (std::size_t i = 0; i < chapters.size(); ++i) {
    // The id ties three places together: chapter 0 is the part c0.xhtml, the manifest item c0 that
    // points to it, and the spine's itemref to c0. A mismatch would leave the chapter out of the
    // reading order.
    const std::string id = "c" + std::to_string(i);
    parts.emplace_back(id + ".xhtml", "<html xmlns=\"http://www.w3.org/1999/xhtml\"><body>" + chapters[i] +
                                          "</body></html>");
    manifest += "<item id=\"" + id + "\" href=\"" + id + ".xhtml\"/>";
    for (std::size_t r = 0; r < spine_repeats; ++r) spine += "<itemref idref=\"" + id + "\"/>";
  }
  // The package file is added after the loop because its manifest and spine are complete only
  // then.
  parts.emplace_back("book.opf", "<package><manifest>" + manifest + "</manifest><spine>" + spine + "</spine></package>");
  return extract::testing::build_zip(parts);
}

std::string epub(const std::vector<std::string>& paragraphs) {
  // All paragraphs share one chapter, so a long list gives one long part and not many short ones.
  std::string chapter;
  for (const std::string& p : paragraphs) chapter += "<p>" + common::xml_escape(p) + "</p>";
  return epub_with_chapters({chapter});
}

// Splits on any white space, so line ends, blank lines and wrapping make no difference, while the
// order and the repeats of words are kept.
std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// The fixture keeps sources and outputs in one workspace root. Tests write a source with put(),
// convert it, and read the result beside it under the same stem, unless they name a target_path.
class ConvertFileSources : public testing::ChatStoreTest {
 protected:
  void SetUp() override {
    ChatStoreTest::SetUp();
    // Links in the temporary folder's path are resolved first, so the workspace root and all the
    // paths built from root_ share one spelling.
    root_ = fs::canonical(folder_.path());
    ASSERT_NO_FATAL_FAILURE(add_workspace_root(root_));
  }
  std::string path(std::string_view name) { return (root_ / name).string(); }
  // The stream is a temporary that closes at the end of the statement, so the bytes are written
  // out before the next call reads them. `name` may hold a folder, as in site/page.html, which
  // must exist by then.
  void put(std::string_view name, const std::string& bytes) {
    std::ofstream(root_ / name, std::ios::binary) << bytes;
  }
  tl::expected<json, std::string> convert(std::string_view source, std::string_view target) {
    // Overwriting is allowed because sources may share a stem and so an output name: bomb.pptx and
    // bomb.epub would both become bomb.txt. A test that has to keep the outputs apart calls
    // run_convert_file with a target_path.
    return run_convert_file(connection(), {{"source", path(source)}, {"target_ext", target}, {"overwrite", true}});
  }
  // Owns the folder that root_ points into.
  tarvo::testing::TempDir folder_;
  fs::path root_;
};

// LibreOffice's own conversion of `source` into `target` (txt, odt, pdf,
// epub) in `out`, run bare with a profile of the test's own.
fs::path libreoffice_conversion(const fs::path& source, std::string_view target, const fs::path& out) {
  fs::create_directories(out);
  // Plain text names its filter and encoding, so the reference words come out as UTF-8; for the
  // other targets the extension alone picks the filter.
  const std::string filter = target == "txt" ? "txt:Text (encoded):UTF8" : std::string(target);
  // Home, caches and profile all lie under `out`. LibreOffice locks its profile, so sharing one
  // with another running copy could make this run fail or hand its work over.
  const std::string home = (out / "home").string();
  auto run = platform::run_child_process(
      {"/usr/bin/soffice",
       {"-env:UserInstallation=file://" + (out / "home" / "profile").string(), "--headless", "--convert-to", filter,
        "--outdir", out.string(), source.string()},
       platform::child_environment({{"HOME", home}, {"XDG_RUNTIME_DIR", home}, {"XDG_CONFIG_HOME", home + "/config"},
                                    {"XDG_CACHE_HOME", home + "/cache"}}),
       std::chrono::seconds(600)});
  // An ASSERT needs a function that returns void, so a failed run is only recorded here and the
  // path is returned all the same. A caller that relies on the file checks that it exists.
  EXPECT_TRUE(run && run->succeeded()) << (run ? run->stderr_bytes : run.error());
  // LibreOffice names its output after the source: report.docx converted to odt is report.odt in
  // `out`.
  return out / fs::path(source).filename().replace_extension(std::string(target));
}

// Text that is markup when a page takes it as it stands: a script, a
// picture fetched from an address, and a placeholder that vanishes.
const std::vector<std::string> kHostileLines = {"<script>alert(1)</script>",
                                                "<img src=\"http://127.0.0.1:9/seen.png\">", "Dear <Customer Name>",
                                                "# not a heading & *not bold*"};

// Every road to a page, each kind of source with the same hostile lines:
// the page is a page of paragraphs, shows each line as written and holds
// no element the lines would make.
TEST_F(ConvertFileSources, EveryPageShowsTheDocumentsTextEscaped) {
  // Only the HTML source depends on LibreOffice here; the other eight kinds are tested without it.
  const bool office = documents::document_runtime_resolve().available;
  put("hostile.docx", docx(kHostileLines));
  put("hostile.odt", odt(kHostileLines));
  put("hostile.pptx", pptx(kHostileLines));
  put("hostile.epub", epub(kHostileLines));
  std::string lines;
  // A blank line after each line makes it a paragraph of its own in the text source.
  for (const std::string& line : kHostileLines) lines += line + "\n\n";
  // A page that shows the lines as written, one under another.
  std::string shown_lines = "BT /F1 12 Tf 18 TL 72 720 Td";
  // The text starts at height 720 with a leading of 18 points, and T* after each string moves down
  // by one leading. The four lines stand at 720, 702, 684 and 666, far enough apart to be read as
  // separate lines.
  for (const std::string& line : kHostileLines) shown_lines += " " + extract::testing::pdf_string(line) + " Tj T*";
  extract::testing::write_pdf(root_ / "hostile.pdf", {extract::testing::Page{shown_lines + " ET"}});
  put("hostile.txt", lines);
  // The JSON source carries two of the hostile texts as string values, which is why its expected
  // list below is shorter.
  put("hostile.json", "{\"greeting\": \"Dear <Customer Name>\", \"html\": \"<script>alert(1)</script>\"}\n");
  std::vector<json> rows;
  for (const std::string& line : kHostileLines) rows.push_back(json::array({json{{"type", "text"}, {"value", line}}}));
  // The sheet's name is hostile too: a page that printed it unescaped would hold the <b> searched
  // for below.
  auto spec = documents::deserialize_workbook_spec({{"sheets", {{{"name", "Sheet <b>"}, {"rows", rows}}}}});
  ASSERT_TRUE(spec) << spec.error().text();
  ASSERT_TRUE(documents::save_xlsx_file(root_ / "hostile.xlsx", *spec));
  // An HTML source has to hold the lines already escaped, otherwise they would be its markup and
  // not text that it shows.
  std::string escaped_html;
  for (const std::string& line : kHostileLines) escaped_html += "<p>" + common::xml_escape(line) + "</p>";
  put("hostile.html", "<html><body>" + escaped_html + "</body></html>");

  std::vector<std::string> sources = {"hostile.docx", "hostile.odt", "hostile.pptx", "hostile.epub",
                                      "hostile.pdf",  "hostile.txt", "hostile.xlsx", "hostile.json"};
  if (office) sources.emplace_back("hostile.html");
  for (const std::string& source : sources) {
    for (const char* target : {"html", "htm"}) {
      SCOPED_TRACE(source + " -> " + target);
      // a page of its own for each source, though two share a stem
      const fs::path written = root_ / (fs::path(source).extension().string().substr(1) + "-page." + target);
      auto converted = run_convert_file(
          connection(), {{"source", path(source)}, {"target_ext", target}, {"target_path", written.string()}});
      ASSERT_TRUE(converted) << converted.error();
      const std::string page = tarvo::testing::read_file(written);
      EXPECT_TRUE(page.starts_with("<!DOCTYPE html>\n<html>")) << page;
      // The sources differ in layout, so one of a paragraph, a table cell or a code block is
      // enough. The check keeps a page with no body from passing the searches for live markup that
      // follow.
      EXPECT_TRUE(page.find("<p>") != std::string::npos || page.find("<td>") != std::string::npos ||
                  page.find("<code>") != std::string::npos)
          << page;
      // Most of these are openings without their closing bracket, so a tag with attributes is
      // caught as well. <h1 and <em would come from reading "# not a heading" or "*not bold*" as
      // Markdown.
      for (const char* live : {"<script", "<img", "<Customer", "<h1", "<em", "<b>"})
        EXPECT_EQ(page.find(live), std::string::npos) << live << " in " << page;
      // Only the ampersand changes in HTML; the number sign and the asterisks have to arrive as
      // typed.
      const std::string last_line = "# not a heading &amp; *not bold*";
      const std::vector<std::string> shown =
          source == "hostile.json"
              ? std::vector<std::string>{"Dear &lt;Customer Name&gt;", "&lt;script&gt;alert(1)&lt;/script&gt;"}
              : std::vector<std::string>{"&lt;script&gt;alert(1)&lt;/script&gt;",
                                         "&lt;img src=&quot;http://127.0.0.1:9/seen.png&quot;&gt;",
                                         "Dear &lt;Customer Name&gt;", last_line};
      // The escaped forms must be present as well: a converter that simply dropped the hostile
      // lines would pass the search for live markup.
      for (const std::string& text : shown) EXPECT_NE(page.find(text), std::string::npos) << text << " in " << page;
    }
  }
}

// A document of three times the index's bounded text: every conversion to
// text, Markdown and a page keeps every word, from every source kind.
TEST_F(ConvertFileSources, ALongDocumentKeepsEveryWord) {
  std::vector<std::string> paragraphs;
  std::size_t bytes = 0;
  // Paragraphs are added until their text alone, without any markup, reaches three times the
  // bound. Each carries its own number twice, so a lost, repeated or swapped paragraph changes the
  // list of words.
  for (std::size_t n = 0; bytes < 3 * extract::kMaxExtractedText; ++n) {
    paragraphs.push_back("word" + std::to_string(n) + " and more text of paragraph " + std::to_string(n));
    bytes += paragraphs.back().size();
  }
  std::vector<std::string> expected;
  for (const std::string& p : paragraphs)
    for (std::string& w : words_of(p)) expected.push_back(std::move(w));
  put("long.docx", docx(paragraphs));
  put("long.odt", odt(paragraphs));
  put("long.epub", epub(paragraphs));
  // The deck takes the first 4000 paragraphs, one a slide. Their text comes to 157,780 bytes (32
  // bytes plus twice the digits of the number, for each paragraph), and the size check below needs
  // the deck's output to pass the index's bound too. There must be at least 4000 paragraphs, or
  // the range runs past the end.
  std::vector<std::string> slides(paragraphs.begin(), paragraphs.begin() + 4000);
  put("long.pptx", pptx(slides));
  std::vector<std::string> slide_words;
  for (const std::string& p : slides)
    for (std::string& w : words_of(p)) slide_words.push_back(std::move(w));
  for (const char* source : {"long.docx", "long.odt", "long.epub", "long.pptx"}) {
    for (const char* target : {"txt", "md"}) {
      SCOPED_TRACE(std::string(source) + " -> " + target);
      auto converted = convert(source, target);
      ASSERT_TRUE(converted) << converted.error();
      EXPECT_EQ((*converted)["status"], "converted");
      const std::string text = tarvo::testing::read_file(root_ / fs::path(source).replace_extension(target));
      // Shows that the output really went past the index's bound; without this a shrunken test
      // document could make the comparison mean little.
      EXPECT_GT(text.size(), extract::kMaxExtractedText);
      // The whole sequence is compared, so an added word fails as surely as a missing one: the
      // conversion may not put slide numbers or headings of its own between the paragraphs.
      EXPECT_EQ(words_of(text), std::string(source) == "long.pptx" ? slide_words : expected);
    }
  }
  auto page = convert("long.odt", "html");
  ASSERT_TRUE(page) << page.error();
  const std::string html = tarvo::testing::read_file(root_ / "long.html");
  // The first and the last paragraph are looked up inside their own elements, the last one whole,
  // so a page cut off at the end or run together into one block fails.
  EXPECT_NE(html.find("<p>word0 and more"), std::string::npos);
  EXPECT_NE(html.find("<p>" + paragraphs.back() + "</p>"), std::string::npos);
}

// Each way a document nests deep keeps its one line of text, which the
// index's package reader buried in white space or missed.
TEST_F(ConvertFileSources, ADeepDocumentKeepsItsText) {
  // Deep enough that a reader which calls itself once per level would be likely to run out of
  // stack. In the OpenDocument case every level is two elements, so that tree is 200,000 elements
  // deep.
  constexpr std::size_t kDepth = 100'000;
  const auto nested = [](std::string_view open, std::string_view inner, std::string_view close) {
    std::string out;
    // The exact final size is reserved, so the string is not moved while it grows. For the list
    // case that is 56 bytes a level, about 5.6 MB.
    out.reserve(kDepth * (open.size() + close.size()) + inner.size());
    for (std::size_t i = 0; i < kDepth; ++i) out += open;
    out += inner;
    for (std::size_t i = 0; i < kDepth; ++i) out += close;
    return out;
  };
  put("deep.odt", extract::testing::build_zip(
                      {{"content.xml", odt_content(nested("<text:list><text:list-item>", "<text:p>inside</text:p>",
                                                          "</text:list-item></text:list>"))}}));
  put("deep.pptx", extract::testing::build_zip(
                       {{"ppt/slides/slide1.xml",
                         slide(nested("<p:grpSp>", "<p:sp><p:txBody><a:p><a:r><a:t>inside</a:t></a:r></a:p></p:txBody></p:sp>",
                                      "</p:grpSp>"))}}));
  // The chapter is passed as markup through epub_with_chapters, because epub() would escape the
  // nested elements into text.
  put("deep.epub", epub_with_chapters({nested("<div>", "<p>inside</p>", "</div>")}));
  for (const char* source : {"deep.odt", "deep.pptx", "deep.epub"}) {
    for (const char* target : {"txt", "md"}) {
      SCOPED_TRACE(std::string(source) + " -> " + target);
      auto converted = convert(source, target);
      ASSERT_TRUE(converted) << converted.error();
      // The whole file is compared, so indentation or list marks made from the hundred thousand
      // levels would fail, in Markdown as well as in text.
      EXPECT_EQ(tarvo::testing::read_file(root_ / fs::path(source).replace_extension(target)), "inside\n");
    }
  }
}

// A Word document whose one picture is linked from `address`, as Word
// writes a picture inserted "as link".
std::string docx_with_linked_picture(const std::string& address) {
  // The blip names its picture by r:link and not by r:embed, and rId9 leads to the relationship
  // with the external target, so the package holds no picture bytes. The extents of 914400 units
  // are one inch. The address is put in unescaped and must be free of XML's special characters.
  const std::string document =
      "<w:document xmlns:w=\"" + std::string(kWordNamespace) +
      "\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
      "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" "
      "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
      "xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><w:body>"
      "<w:p><w:r><w:t>Linked picture below</w:t></w:r></w:p><w:p><w:r><w:drawing><wp:inline>"
      "<wp:extent cx=\"914400\" cy=\"914400\"/><wp:docPr id=\"1\" name=\"Picture 1\"/><a:graphic>"
      "<a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><pic:pic><pic:nvPicPr>"
      "<pic:cNvPr id=\"1\" name=\"b.png\"/><pic:cNvPicPr/></pic:nvPicPr><pic:blipFill><a:blip r:link=\"rId9\"/>"
      "<a:stretch><a:fillRect/></a:stretch></pic:blipFill><pic:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/>"
      "<a:ext cx=\"914400\" cy=\"914400\"/></a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></pic:spPr>"
      "</pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p></w:body></w:document>";
  const std::string relationships = "http://schemas.openxmlformats.org/package/2006/relationships";
  // This package has content types and package relationships, since LibreOffice itself has to open
  // it as a Word document.
  return extract::testing::build_zip(
      {{"[Content_Types].xml",
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default Extension=\"rels\" "
        "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/><Default Extension=\"xml\" "
        "ContentType=\"application/xml\"/><Override PartName=\"/word/document.xml\" ContentType=\"application/"
        "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>"},
       {"_rels/.rels", "<Relationships xmlns=\"" + relationships +
                           "\"><Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                           "relationships/officeDocument\" Target=\"word/document.xml\"/></Relationships>"},
       {"word/document.xml", document},
       {"word/_rels/document.xml.rels",
        "<Relationships xmlns=\"" + relationships +
            "\"><Relationship Id=\"rId9\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
            "image\" Target=\"" + address + "\" TargetMode=\"External\"/></Relationships>"}});
}

// A page and a Word document naming pictures on a loopback server, by a
// file address and by a path outside the roots: LibreOffice fetches none
// of them while converting or checking, no outside picture reaches the
// PDF, and the result names each one left out.
TEST_F(ConvertFileSources, LibreOfficeFetchesNothingTheDocumentNamesOutsideIt) {
  if (!documents::document_runtime_resolve().available) GTEST_SKIP() << "LibreOffice is not installed";
  tarvo::testing::HttpStandInOptions options;
  options.plain_http = true;
  auto server = tarvo::testing::HttpStandIn::start(options);
  ASSERT_TRUE(server) << server.error();
  const std::string address = "http://127.0.0.1:" + std::to_string((*server)->port());
  // A temporary folder of its own that is not added as a workspace root, so the picture in it is
  // real and readable but outside what the conversion may use.
  tarvo::testing::TempDir outside;
  std::ofstream(outside / "o.png", std::ios::binary) << documents::testing::write_solid_png(64, 64, 0x0033CCFF);
  const std::string elsewhere = fs::canonical(outside.path()).string();
  // The page names outside pictures in three ways: over HTTP, by a file address, and by a bare
  // absolute path. The last two lead to the same existing picture, so leaving them out cannot be
  // put down to a missing file.
  put("page.html", "<html><body><p>Harbour page</p><img src=\"" + address + "/a.png\"><img src=\"file://" + elsewhere +
                       "/o.png\"><img src=\"" + elsewhere + "/o.png\"></body></html>");
  put("linked.docx", docx_with_linked_picture(address + "/b.png"));
  // left_out holds the expected entries in document order. A page's picture is reported as "img
  // src" and a Word document's as "image", each followed by the address as the document writes it.
  const struct Case {
    const char* source;
    std::vector<std::string> left_out;
  } cases[] = {
      {"page.html", {"img src " + address + "/a.png", "img src file://" + elsewhere + "/o.png", "img src " + elsewhere + "/o.png"}},
      {"linked.docx", {"image " + address + "/b.png"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    auto converted = convert(c.source, "pdf");
    ASSERT_TRUE(converted) << converted.error();
    // Arrays are compared whole, so an entry too many, one missing or a different order fails.
    EXPECT_EQ((*converted)["left_out"], json(c.left_out));
    const fs::path pdf = root_ / fs::path(c.source).replace_extension("pdf");
    // The PDF is read by poppler's own lister, which judges the written file and not what the
    // conversion says of itself.
    auto pictures = platform::run_child_process(
        {"/usr/bin/pdfimages", {"-list", pdf.string()}, platform::child_environment({}), std::chrono::seconds(60)});
    ASSERT_TRUE(pictures && pictures->succeeded()) << (pictures ? pictures->stderr_bytes : pictures.error());
    // the header's two lines and no picture
    EXPECT_EQ(std::count(pictures->stdout_bytes.begin(), pictures->stdout_bytes.end(), '\n'), 2) << pictures->stdout_bytes;
    // the check reads office documents: a page is checked by its PDF
    const fs::path checked = std::string_view(c.source).ends_with(".docx") ? root_ / c.source : pdf;
    // The check is run inside the loop so that its own rendering of the document also counts
    // towards the requests summed up at the end.
    auto verified = run_verify_document(connection(), {{"path", checked.string()}});
    ASSERT_TRUE(verified) << verified.error();
    // what the check's own LibreOffice run was not shown; a PDF is rendered
    // without LibreOffice, so nothing was taken out of it
    if (checked != pdf) {
      EXPECT_EQ((*verified)["left_out"], json(c.left_out));
    } else {
      EXPECT_FALSE(verified->contains("left_out")) << verified->dump();
    }
  }
  // Read after both conversions and both checks, so one number covers all four runs.
  EXPECT_EQ((*server)->request_count(), 0u);
}

// A Word document whose one picture is an SVG drawing that names a picture
// by `address`.
std::string docx_with_svg_picture(const std::string& address) {
  // Unlike the linked picture above, this one is embedded: the relationship has an internal target
  // and the SVG's bytes are in the package. The outside address appears only within the drawing,
  // so a look at the relationships alone would find nothing to take out.
  const std::string relationships = "http://schemas.openxmlformats.org/package/2006/relationships";
  const std::string document =
      "<w:document xmlns:w=\"" + std::string(kWordNamespace) +
      "\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
      "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" "
      "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
      "xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><w:body>"
      "<w:p><w:r><w:t>Drawing below</w:t></w:r></w:p><w:p><w:r><w:drawing><wp:inline>"
      "<wp:extent cx=\"914400\" cy=\"914400\"/><wp:docPr id=\"1\" name=\"Drawing 1\"/><a:graphic>"
      "<a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><pic:pic><pic:nvPicPr>"
      "<pic:cNvPr id=\"1\" name=\"d.svg\"/><pic:cNvPicPr/></pic:nvPicPr><pic:blipFill><a:blip r:embed=\"rId9\"/>"
      "<a:stretch><a:fillRect/></a:stretch></pic:blipFill><pic:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/>"
      "<a:ext cx=\"914400\" cy=\"914400\"/></a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></pic:spPr>"
      "</pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p></w:body></w:document>";
  // The content types need a default for svg, or the drawing would be a part of no known type. The
  // drawing names the address twice, by href and by the older xlink:href, and the tests expect one
  // entry for both in left_out.
  return extract::testing::build_zip(
      {{"[Content_Types].xml",
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default Extension=\"rels\" "
        "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/><Default Extension=\"xml\" "
        "ContentType=\"application/xml\"/><Default Extension=\"svg\" ContentType=\"image/svg+xml\"/>"
        "<Override PartName=\"/word/document.xml\" ContentType=\"application/"
        "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>"},
       {"_rels/.rels", "<Relationships xmlns=\"" + relationships +
                           "\"><Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                           "relationships/officeDocument\" Target=\"word/document.xml\"/></Relationships>"},
       {"word/document.xml", document},
       {"word/_rels/document.xml.rels",
        "<Relationships xmlns=\"" + relationships +
            "\"><Relationship Id=\"rId9\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
            "image\" Target=\"media/d.svg\"/></Relationships>"},
       {"word/media/d.svg",
        "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"64\" "
        "height=\"64\"><image href=\"" + address + "\" width=\"64\" height=\"64\"/><image xlink:href=\"" + address +
            "\" x=\"8\" width=\"32\" height=\"32\"/></svg>"}});
}

// The forms of an outside picture that only a reader of LibreOffice's own
// kind sees: Word's RTF field with control words before its instruction,
// an SVG drawing in a Word document, a page whose title and script hold
// quotes. Each converts to every target it has without the picture in any
// output (no picture in a PDF, no address in a Word document's parts or a
// page), and the result names what was left out in that conversion.
TEST_F(ConvertFileSources, NoOutsidePictureReachesAnyOutputInAnyForm) {
  if (!documents::document_runtime_resolve().available) GTEST_SKIP() << "LibreOffice is not installed";
  tarvo::testing::TempDir outside;
  std::ofstream(outside / "o.png", std::ios::binary) << documents::testing::write_solid_png(64, 64, 0x0033CCFF);
  // The address is made from the resolved folder, and the same string serves as the documents'
  // reference and as the expected report.
  const std::string picture = "file://" + fs::canonical(outside.path()).string() + "/o.png";
  // The control words between \fldinst and INCLUDEPICTURE are what the case is about: a search for
  // the instruction right after the field's opening would miss it. The four backslashes reach the
  // file as two, which RTF reads as one literal backslash of the field's switch.
  put("field.rtf", "{\\rtf1{\\field{\\*\\fldinst {\\rtlch\\fcs1 \\af0 \\ltrch\\fcs0 INCLUDEPICTURE \"" + picture +
                       "\" \\\\* MERGEFORMATINET }}{\\fldrslt {\\insrsid1 Shown result}}}\\par Field memo.\\par}");
  // The title holds an apostrophe and one unmatched double quote, and the script opens a string
  // with one kind of quote and closes it with the other. A scan that paired quotes across the
  // whole page could take the img for part of a string and miss it.
  put("quoted.html", "<html><head><title>It's \"quoted</title><script>var s = \"it's';</script></head><body>"
                     "<p>Quoted page</p><img src=\"" + picture + "\"></body></html>");
  put("drawing.docx", docx_with_svg_picture(picture));
  const struct Case {
    const char* source;
    std::vector<std::string> targets;
    std::vector<std::string> left_out;
  } cases[] = {
      {"field.rtf", {"pdf", "docx", "html"}, {"includepicture " + picture}},
      {"quoted.html", {"pdf", "docx", "md"}, {"img src " + picture}},
      {"drawing.docx", {"pdf"}, {"image " + picture}},
  };
  // Each source is converted afresh for each target, and the same left_out is expected every time:
  // the report must not depend on which target was asked for.
  for (const Case& c : cases) {
    for (const std::string& target : c.targets) {
      SCOPED_TRACE(std::string(c.source) + " -> " + target);
      auto converted = convert(c.source, target);
      ASSERT_TRUE(converted) << converted.error();
      EXPECT_EQ((*converted)["left_out"], json(c.left_out));
      const fs::path written = root_ / fs::path(c.source).replace_extension(target);
      if (target == "pdf") EXPECT_EQ(documents::testing::pdf_pictures(written), 0u);
      if (target == "html" || target == "md") {
        EXPECT_EQ(tarvo::testing::read_file(written).find("o.png"), std::string::npos);
      }
      // The parts of a Word document are usually compressed, so a search of the file's raw bytes
      // would prove nothing. Each entry is unpacked, up to 64 MiB (64 << 20), and searched by
      // itself.
      if (target == "docx") {
        auto archive = common::ZipArchive::open_file(written);
        ASSERT_TRUE(archive);
        for (std::size_t i = 0; i < archive->size(); ++i) {
          const std::string part = archive->read_entry(i, 64 << 20).value_or("");
          EXPECT_EQ(part.find("o.png"), std::string::npos) << archive->entries()[i].name;
          // Wider than the search for the picture's name: it also catches a reference rewritten to
          // some other local file.
          EXPECT_EQ(part.find("file://"), std::string::npos) << archive->entries()[i].name;
        }
      }
    }
  }
}

// A page's own pictures beside it, in a folder below it and in a folder
// above it inside the root, one above the roots and one through a link that
// leads out of them: the page's own are embedded in its PDF and Word
// document, the two outside are left out and named.
TEST_F(ConvertFileSources, APagesOwnPicturesAreEmbedded) {
  if (!documents::document_runtime_resolve().available) GTEST_SKIP() << "LibreOffice is not installed";
  tarvo::testing::TempDir outside;
  // The four pictures differ in size and colour. The counts of three below depend on that, since a
  // writer that stores equal pictures once would otherwise leave fewer media parts than pictures.
  std::ofstream(outside / "secret.png", std::ios::binary) << documents::testing::write_solid_png(36, 36, 0x3300CCFF);
  fs::create_directories(root_ / "site" / "pics");
  fs::create_directories(root_ / "shared");
  std::ofstream(root_ / "site" / "beside.png", std::ios::binary) << documents::testing::write_solid_png(48, 48, 0xCC3300FF);
  std::ofstream(root_ / "site" / "pics" / "below.png", std::ios::binary)
      << documents::testing::write_solid_png(40, 40, 0x00CC33FF);
  std::ofstream(root_ / "shared" / "above.png", std::ios::binary) << documents::testing::write_solid_png(44, 44, 0xCCCC00FF);
  // The link's own path lies inside the root and only its target is outside, so a check of the
  // path's spelling would let it through; the link has to be resolved.
  fs::create_symlink(outside / "secret.png", root_ / "site" / "escape.png");
  // Paths count from the page's folder, site. ../shared/above.png climbs to the root and stays
  // inside it, while ../../outside.png climbs one folder further and leaves it.
  put("site/page.html", "<html><body><p>Site page</p><img src=\"beside.png\"><img src=\"pics/below.png\">"
                        "<img src=\"../shared/above.png\"><img src=\"../../outside.png\"><img src=\"escape.png\">"
                        "</body></html>");
  for (const char* target : {"pdf", "docx"}) {
    SCOPED_TRACE(target);
    auto converted = convert("site/page.html", target);
    ASSERT_TRUE(converted) << converted.error();
    // The report names the two as the page writes them, not as resolved paths, so the user can
    // find them in the source.
    EXPECT_EQ((*converted)["left_out"], json(std::vector<std::string>{"img src ../../outside.png", "img src escape.png"}));
    const fs::path written = root_ / "site" / (std::string("page.") + target);
    if (std::string_view(target) == "pdf") {
      // The three are beside.png, below.png and above.png. A fourth would mean that an outside
      // picture got in.
      EXPECT_EQ(documents::testing::pdf_pictures(written), 3u);
      continue;
    }
    auto archive = common::ZipArchive::open_file(written);
    ASSERT_TRUE(archive);
    std::size_t media = 0;
    for (std::size_t i = 0; i < archive->size(); ++i) {
      const std::string& name = archive->entries()[i].name;
      if (name.starts_with("word/media/")) ++media;
      const std::string part = archive->read_entry(i, 64 << 20).value_or("");
      // An external target would mean that a picture was linked and not embedded: the document
      // would then lose it when moved away from the page's folder.
      EXPECT_EQ(part.find("TargetMode=\"External\""), std::string::npos) << name;
      EXPECT_EQ(part.find("secret.png"), std::string::npos) << name;
    }
    EXPECT_EQ(media, 3u);
  }
}

// A deck of a hundred thousand nested groups and a Word document nested as
// deep are refused before LibreOffice opens them, with the part and the
// bound, in less time than LibreOffice takes to convert one line, and
// nothing is written; their text still converts.
TEST_F(ConvertFileSources, ADeepDocumentIsRefusedBeforeLibreOfficeOpensIt) {
  if (!documents::document_runtime_resolve().available) GTEST_SKIP() << "LibreOffice is not installed";
  // Far past the bound of 512 that the refusal names below, so the exact edge plays no part here.
  constexpr std::size_t kDepth = 100'000;
  // The groups are built as one slide, with the text in the innermost, so the text conversion at
  // the end has something to find beneath all the levels.
  std::string groups;
  for (std::size_t i = 0; i < kDepth; ++i) groups += "<p:grpSp>";
  groups += "<p:sp><p:txBody><a:p><a:r><a:t>inside</a:t></a:r></a:p></p:txBody></p:sp>";
  for (std::size_t i = 0; i < kDepth; ++i) groups += "</p:grpSp>";
  // An empty list of types is enough, because the refusal comes before LibreOffice would need to
  // know any part's type.
  const std::string content_types = "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>";
  put("groups.pptx", extract::testing::build_zip(
                         {{"[Content_Types].xml", content_types}, {"ppt/slides/slide1.xml", slide(groups)}}));
  // The same depth made of Word's elements: hyperlinks nested inside one paragraph, which shows
  // that the bound is not tied to one format or to one element.
  std::string links = "<w:p>";
  for (std::size_t i = 0; i < kDepth; ++i) links += "<w:hyperlink w:anchor=\"x\">";
  links += "<w:r><w:t>inside</w:t></w:r>";
  for (std::size_t i = 0; i < kDepth; ++i) links += "</w:hyperlink>";
  links += "</w:p>";
  put("links.docx", extract::testing::build_zip(
                        {{"[Content_Types].xml", content_types},
                         {"word/document.xml", "<w:document xmlns:w=\"" + std::string(kWordNamespace) + "\"><w:body>" +
                                                   links + "</w:body></w:document>"}}));
  // the side beside the refusals: LibreOffice's own run on one line of text
  put("line.txt", "One line\n");
  tarvo::testing::TempDir work;
  // The yardstick is timed on the same machine just before the refusals, so the limit moves with
  // the machine's speed. The folder is new, so the time includes LibreOffice setting up a fresh
  // profile.
  const auto bare_start = std::chrono::steady_clock::now();
  ASSERT_TRUE(fs::exists(libreoffice_conversion(root_ / "line.txt", "pdf", work.path())));
  const double bare = std::chrono::duration<double>(std::chrono::steady_clock::now() - bare_start).count();
  for (const char* source : {"groups.pptx", "links.docx"}) {
    SCOPED_TRACE(source);
    const auto start = std::chrono::steady_clock::now();
    auto refused = convert(source, "pdf");
    // The clock stops before anything is checked, so only the conversion call is counted.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Printed before the checks, so both times are on record even when one of the checks fails.
    std::printf("%s refused in %.2fx a bare LibreOffice run of one line (%.2f s against %.2f s)\n", source,
                seconds / bare, seconds, bare);
    // If the refusal came only after LibreOffice had started on the file, it would be likely to
    // take at least as long as a run on one line.
    EXPECT_LT(seconds, bare) << "the refusal took longer than LibreOffice opening one line";
    ASSERT_FALSE(refused);
    // The reason and the bound are both looked up in the message, so a refusal for some other
    // cause, such as the sparse package, does not pass.
    EXPECT_NE(refused.error().find("nests elements"), std::string::npos) << refused.error();
    EXPECT_NE(refused.error().find("past 512"), std::string::npos) << refused.error();
    EXPECT_FALSE(fs::exists(root_ / fs::path(source).replace_extension("pdf")));
    // The same file must still convert to text: the bound on depth belongs to the road through
    // LibreOffice and not to the document as such.
    auto text = convert(source, "txt");
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(tarvo::testing::read_file(root_ / fs::path(source).replace_extension("txt")), "inside\n");
  }
}

// The lines a converted file shows: a page's and a Word document's breaks
// and paragraph and cell ends as line ends, their tags left out; Markdown's
// breaks in cells as line ends; a PDF's lines as pdftotext reads them.
std::vector<std::string> shown_lines(const fs::path& file) {
  std::string text;
  // The extension picks the reading. A .txt file matches none of the branches and is split into
  // lines as it stands.
  const std::string extension = file.extension().string();
  if (extension == ".pdf") {
    // The dash sends the text to standard output, so no extra file appears beside the PDF.
    auto run = platform::run_child_process(
        {"/usr/bin/pdftotext", {file.string(), "-"}, platform::child_environment({}), std::chrono::seconds(60)});
    // The function returns a value, so a failure is recorded and the text left empty; the callers'
    // checks then fail as well.
    EXPECT_TRUE(run && run->succeeded());
    text = run ? run->stdout_bytes : std::string();
  } else {
    std::string marked = tarvo::testing::read_file(file);
    if (extension == ".docx") {
      auto archive = common::ZipArchive::open_file(file);
      EXPECT_TRUE(archive);
      // Only the body part is read. Text that a Word document keeps in its header, footer or note
      // parts does not show up in these lines.
      const auto index = archive ? archive->find("word/document.xml") : std::nullopt;
      EXPECT_TRUE(index);
      marked = index ? archive->read_entry(*index, 1 << 24).value_or("") : std::string();
    }
    if (extension == ".md") {
      // The line end goes in before the tag and the search moves on by two, past the tag's opening
      // bracket. In "a<br>b" the tag is found at 1 and moves to 2, and the search goes on from 3.
      // With a step of one, the same tag would be found again without end.
      for (std::size_t at = 0; (at = marked.find("<br>", at)) != std::string::npos; at += 2) marked.insert(at, "\n");
    }
    if (extension == ".docx" || extension == ".html") {
      // "<br" and "<w:br" are left open so that they match with or without a slash or attributes.
      // This has to come before the tags are erased, since afterwards nothing would tell where a
      // line ended.
      for (const char* end : {"<br", "<w:br", "</p>", "</w:p>", "</td>", "</th>", "</li>"}) {
        for (std::size_t at = 0; (at = marked.find(end, at)) != std::string::npos; at += 2) marked.insert(at, "\n");
      }
      // Erases from each opening bracket to the next closing one until none is left. A bracket
      // that belongs to the text is stored as &lt; and so survives as an entity.
      for (std::size_t open; (open = marked.find('<')) != std::string::npos;) {
        marked.erase(open, marked.find('>', open) - open + 1);
      }
    }
    text = std::move(marked);
  }
  std::vector<std::string> lines;
  std::istringstream in(text);
  // An empty line is kept as an empty string, so a caller looks for words in the lines and does
  // not count on their number.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A table cell of two lines (a break) and one of two paragraphs, in a Word
// document, a deck and an OpenDocument text: every conversion shows each
// line of each cell on a line of its own, never run into the next.
TEST_F(ConvertFileSources, TheLinesOfATableCellStayLines) {
  // The small builders keep each cell's content readable. They escape nothing, so the texts passed
  // in are plain words.
  const auto word_cell = [](const std::string& inner) { return "<w:tc>" + inner + "</w:tc>"; };
  const auto word_paragraph = [](const std::string& runs) { return "<w:p><w:r>" + runs + "</w:r></w:p>"; };
  // The second row holds both cases: "1 Main Street" and "Springfield" are parted by a break
  // inside one run, "Weekdays" and "Saturday mornings" by the end of a paragraph.
  const std::string word_table =
      "<w:tbl><w:tr>" + word_cell(word_paragraph("<w:t>Address</w:t>")) + word_cell(word_paragraph("<w:t>Hours</w:t>")) +
      "</w:tr><w:tr>" + word_cell(word_paragraph("<w:t>1 Main Street</w:t><w:br/><w:t>Springfield</w:t>")) +
      word_cell(word_paragraph("<w:t>Weekdays</w:t>") + word_paragraph("<w:t>Saturday mornings</w:t>")) +
      "</w:tr></w:tbl>";
  put("cells.docx", extract::testing::build_zip(
                        {{"word/document.xml", "<w:document xmlns:w=\"" + std::string(kWordNamespace) + "\"><w:body>" +
                                                   word_table + "</w:body></w:document>"}}));
  // A cell's text body starts with its properties element, here empty, followed by one or more
  // paragraphs.
  const auto slide_cell = [](const std::string& paragraphs) {
    return "<a:tc><a:txBody><a:bodyPr/>" + paragraphs + "</a:txBody></a:tc>";
  };
  const auto slide_run = [](const char* text) { return std::string("<a:r><a:t>") + text + "</a:t></a:r>"; };
  put("cells.pptx",
      extract::testing::build_zip(
          {{"ppt/slides/slide1.xml",
            slide("<p:graphicFrame><a:graphic><a:graphicData><a:tbl><a:tr>" +
                  slide_cell("<a:p>" + slide_run("Address") + "</a:p>") + slide_cell("<a:p>" + slide_run("Hours") + "</a:p>") +
                  "</a:tr><a:tr>" +
                  slide_cell("<a:p>" + slide_run("1 Main Street") + "<a:br/>" + slide_run("Springfield") + "</a:p>") +
                  slide_cell("<a:p>" + slide_run("Weekdays") + "</a:p><a:p>" + slide_run("Saturday mornings") + "</a:p>") +
                  "</a:tr></a:tbl></a:graphicData></a:graphic></p:graphicFrame>")}}));
  // Written out in full because odt_content() does not declare the table prefix that these
  // elements use.
  put("cells.odt",
      extract::testing::build_zip(
          {{"mimetype", "application/vnd.oasis.opendocument.text", false},
           {"content.xml",
            "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
            "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
            "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\"><office:body><office:text><table:table>"
            "<table:table-row><table:table-cell><text:p>Address</text:p></table:table-cell><table:table-cell>"
            "<text:p>Hours</text:p></table:table-cell></table:table-row><table:table-row><table:table-cell>"
            "<text:p>1 Main Street<text:line-break/>Springfield</text:p></table:table-cell><table:table-cell>"
            "<text:p>Weekdays</text:p><text:p>Saturday mornings</text:p></table:table-cell></table:table-row>"
            "</table:table></office:text></office:body></office:document-content>"}}));
  for (const char* source : {"cells.docx", "cells.pptx", "cells.odt"}) {
    for (const char* target : {"txt", "md", "html", "docx", "pdf"}) {
      const std::string extension = fs::path(source).extension().string().substr(1);
      // A document is not converted to its own kind: cells.docx is skipped for docx.
      if (extension == target) continue;
      // a Word document or deck goes to PDF as LibreOffice draws it
      if (std::string_view(target) == "pdf" && extension != "odt") continue;
      SCOPED_TRACE(std::string(source) + " -> " + target);
      // The three sources share the stem "cells", so the source's extension goes into the name:
      // docx-cells.txt, pptx-cells.txt, odt-cells.txt. Nothing is overwritten, and overwriting is
      // not asked for.
      const fs::path written = root_ / (extension + "-cells." + target);
      auto converted = run_convert_file(
          connection(), {{"source", path(source)}, {"target_ext", target}, {"target_path", written.string()}});
      ASSERT_TRUE(converted) << converted.error();
      const std::vector<std::string> lines = shown_lines(written);
      // The lines joined again, used only in the failure messages.
      std::string all;
      for (const std::string& line : lines) all += line + "\n";
      // Each pair takes one word from either side of a line's end: the break between Street and
      // Springfield, and the paragraph end between Weekdays and Saturday.
      for (const auto& [first, second] : {std::pair{"Street", "Springfield"}, std::pair{"Weekdays", "Saturday"}}) {
        const auto holds = [&](const char* word) {
          return std::count_if(lines.begin(), lines.end(),
                               [&](const std::string& line) { return line.find(word) != std::string::npos; });
        };
        // Both words must be found first. Without this a conversion that lost a cell would pass,
        // because no line could then hold the two together.
        EXPECT_GE(holds(first), 1) << first << " in\n" << all;
        EXPECT_GE(holds(second), 1) << second << " in\n" << all;
        // A line such as "1 Main StreetSpringfield" fails here, and so does one where only a space
        // took the place of the break.
        for (const std::string& line : lines) {
          EXPECT_FALSE(line.find(first) != std::string::npos && line.find(second) != std::string::npos)
              << "one line holds " << first << " and " << second << ": " << line << "\nin\n" << all;
        }
      }
    }
  }
}

// A deck and an e-book whose one slide or chapter inflates past the bound
// of a part, its header telling the true size or a small one, are refused
// with that reason, though their titles and metadata read: nothing is
// written from what surrounds the bomb.
TEST_F(ConvertFileSources, ABombIsRefusedNotConvertedFromItsMetadata) {
  // 40 MiB of one character, 41,943,040 spaces, which compresses to a tiny part of that size.
  const std::string spaces(40u << 20, ' ');
  // The title and author are readable metadata. A converter that passed over the failed slide
  // could still write "Quarterly plan" and look as if it had worked, which is what the test rules
  // out.
  const std::string core =
      "<cp:coreProperties xmlns:cp=\"cp\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>Quarterly plan"
      "</dc:title><dc:creator>Ann</dc:creator></cp:coreProperties>";
  const auto bomb = [](std::string name, const std::string& content, bool lying) {
    extract::testing::ZipPart part(std::move(name), content);
    // The lying part claims 1000 bytes in its header while 40 MiB come out of it, so a limit
    // checked against the header alone would let it through. The part is moved in both branches,
    // which spares a second copy of the content.
    return lying ? std::move(part).with_claimed_size(1000) : std::move(part);
  };
  std::vector<std::string> sources;
  // Both forms are built for both formats, which makes four sources: bomb and lying, each as a
  // deck and as an e-book.
  for (const bool lying : {false, true}) {
    const std::string stem = lying ? "lying" : "bomb";
    put(stem + ".pptx",
        extract::testing::build_zip(
            {{"docProps/core.xml", core},
             bomb("ppt/slides/slide1.xml", "<p:sld xmlns:p=\"p\" xmlns:a=\"a\"><a:t>" + spaces + "</a:t></p:sld>", lying)}));
    put(stem + ".epub",
        extract::testing::build_zip(
            {{"mimetype", "application/epub+zip", false},
             {"META-INF/container.xml",
              "<container><rootfiles><rootfile full-path=\"book.opf\"/></rootfiles></container>"},
             {"book.opf",
              "<package><metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>Quarterly plan</dc:title>"
              "</metadata><manifest><item id=\"c\" href=\"c.xhtml\"/></manifest><spine><itemref idref=\"c\"/></spine>"
              "</package>"},
             bomb("c.xhtml", "<html><body><p>" + spaces + "</p></body></html>", lying)}));
    sources.push_back(stem + ".pptx");
    sources.push_back(stem + ".epub");
  }
  for (const std::string& source : sources) {
    for (const char* target : {"txt", "md", "html", "docx", "pdf"}) {
      // a deck goes to PDF as LibreOffice draws it, within the larger bounds
      // of what LibreOffice is given
      if (source.ends_with(".pptx") && std::string_view(target) == "pdf") continue;
      SCOPED_TRACE(source + " -> " + target);
      auto refused = convert(source, target);
      // If the conversion goes through after all, its result is printed, which shows what was
      // written from the bomb.
      ASSERT_FALSE(refused) << refused->dump();
      const std::string& error = refused.error();
      // Either limit may strike first. Deflate packs a run of one character about a thousand to
      // one, well past 500, and the unpacked size is past the bound of a part as well.
      EXPECT_TRUE(error.find("exceeds XML size limit") != std::string::npos ||
                  error.find("decompresses to more than 500 times its compressed size") != std::string::npos)
          << error;
      // The target must be absent, not just empty or partial. No earlier case leaves one behind,
      // because each conversion in this test is expected to fail.
      EXPECT_FALSE(fs::exists(root_ / fs::path(source).replace_extension(target)));
    }
  }
}

// --- measured against LibreOffice ---

// The measured conversions, a suite of their own: the long report alone
// takes minutes.
class ConvertFileMeasures : public ConvertFileSources {};

// The words of a text as compared, by the measure LibreOffice's outputs are
// read back with: a list's bullet, a page's rule or a note's mark beside a
// word is no word of it.
using documents::word_counts;

// The reference comes first and the text to be judged second. The tests read the share as a
// fraction of one, so 0.99 stands for 99 % of the reference's words.
double word_recall(const documents::WordCounts& reference, const documents::WordCounts& text) {
  return documents::words_kept(reference, text).share();
}

// Used in failure messages, so that a low share comes with the words that were lost.
std::string missing_words(const documents::WordCounts& reference, const documents::WordCounts& text) {
  return documents::words_kept(reference, text, 200).missing;
}

// The text a converted file shows, as a reader of its kind reads it.
std::string shown_text(const fs::path& file) {
  std::string text;
  for (const std::string& line : shown_lines(file)) text += line + "\n";
  // Only these two kinds still hold entities once their tags are gone. Decoding comes after
  // shown_lines() has erased the tags; the other way round, a decoded bracket in the text would be
  // erased as if it opened a tag.
  if (file.extension() == ".html" || file.extension() == ".docx") {
    // The ampersand is decoded last. Were it first, a text written as &amp;lt; would become &lt;
    // and then a bracket, though the document shows the four characters &lt;.
    for (const auto& [entity, character] : {std::pair{"&lt;", "<"}, std::pair{"&gt;", ">"}, std::pair{"&quot;", "\""},
                                            std::pair{"&#39;", "'"}, std::pair{"&apos;", "'"}, std::pair{"&amp;", "&"}}) {
      // The search goes on one character past the replacement, so a decoded ampersand is not taken
      // for the start of a new entity: &amp;amp; ends as &amp;.
      for (std::size_t at = 0; (at = text.find(entity, at)) != std::string::npos; at += 1) {
        text.replace(at, std::string_view(entity).size(), character);
      }
    }
  }
  return text;
}

// The script takes the output path and the number of sections as arguments. Its random seed is
// fixed, so a given Python draws the same words on each run. With 300 sections it writes 91,200
// words in paragraphs, 1,500 in headings, 1,800 in bullets and 1,800 in table cells, 96,300 in all
// before the header and footer.
constexpr std::string_view kLongReport = R"py(
import random
import sys
import docx

random.seed(149)
syllables = ['har', 'bour', 'quay', 'ton', 'mer', 'lin', 'dro', 'vek', 'sal', 'pen', 'ra', 'ost', 'ul', 'ney']
vocabulary = sorted({''.join(random.choice(syllables) for _ in range(random.randint(1, 3))) for _ in range(3000)})
def words(count):
    return ' '.join(random.choice(vocabulary) for _ in range(count))

d = docx.Document()
d.sections[0].header.paragraphs[0].text = 'Harbour authority annual report'
d.sections[0].footer.paragraphs[0].text = 'Draft for the board'
for s in range(int(sys.argv[2])):
    d.add_heading('Section %d %s' % (s + 1, words(3)), level=1 if s % 5 == 0 else 2)
    for _ in range(8):
        d.add_paragraph(words(38).capitalize() + '.')
    if s % 4 == 0:
        for _ in range(3):
            d.add_paragraph(words(8), style='List Bullet')
    if s % 6 == 0:
        table = d.add_table(rows=4, cols=3)
        for row in table.rows:
            for cell in row.cells:
                cell.text = words(3)
d.save(sys.argv[1])
)py";

// A report of about 100,000 words (260 pages in LibreOffice) as a Word
// document, and as LibreOffice's OpenDocument text, PDF and e-book of it:
// every conversion of each to text, Markdown, a page, Word and PDF keeps at
// least 99 % of the words LibreOffice's own text of the report shows.
TEST_F(ConvertFileMeasures, ALongReportKeepsTheWordsLibreOfficeShows) {
  if (!documents::document_runtime_resolve().available) GTEST_SKIP() << "LibreOffice is not installed";
  const fs::path report = root_ / "report.docx";
  // With -c, the arguments after the script start at sys.argv[1], so the path is the first and
  // "300" the second.
  auto made = platform::run_child_process({"/usr/bin/python3", {"-c", std::string(kLongReport), report.string(), "300"},
                                           platform::child_environment({}), std::chrono::seconds(300)});
  ASSERT_TRUE(made && made->succeeded()) << (made ? made->stderr_bytes : made.error());
  tarvo::testing::TempDir work;
  // One reference serves all four sources: the text LibreOffice makes of the Word document. Losses
  // from LibreOffice's own step to PDF or e-book therefore count against the share as well.
  const auto reference = word_counts(tarvo::testing::read_file(libreoffice_conversion(report, "txt", work / "txt")));
  std::size_t words = 0;
  for (const auto& [word, count] : reference) words += count;
  // Makes sure that the report is as long as meant and that the reference is not empty, before any
  // share is worked out from it.
  ASSERT_GT(words, 95'000u);
  for (const char* form : {"odt", "pdf", "epub"}) {
    // Each form gets a folder of its own below work, and with it a profile of its own. The results
    // are then copied into the root, where the conversions take their sources from.
    const fs::path made_form = libreoffice_conversion(report, form, work / form);
    ASSERT_TRUE(fs::exists(made_form)) << form;
    fs::copy_file(made_form, root_ / ("report." + std::string(form)));
  }
  for (const char* source : {"report.docx", "report.odt", "report.pdf", "report.epub"}) {
    for (const char* target : {"txt", "md", "html", "docx", "pdf"}) {
      const std::string extension = fs::path(source).extension().string().substr(1);
      // Skips docx to docx and pdf to pdf, which leaves 18 of the 20 pairs.
      if (extension == target) continue;
      SCOPED_TRACE(std::string(source) + " -> " + target);
      const fs::path written = root_ / (extension + "-report." + target);
      auto converted = run_convert_file(
          connection(), {{"source", path(source)}, {"target_ext", target}, {"target_path", written.string()}});
      ASSERT_TRUE(converted) << converted.error();
      // The file is read back the way its kind is shown: a page and a Word document without tags
      // and entities, a PDF through pdftotext.
      const double recall = word_recall(reference, word_counts(shown_text(written)));
      std::printf("%s -> %s: %.4f of LibreOffice's %zu words\n", source, target, recall, words);
      // At 0.99 a text of 96,300 words may lack up to 963 of them, which leaves room for words
      // that are split or joined at line and page ends.
      EXPECT_GE(recall, 0.99) << missing_words(reference, word_counts(shown_text(written)));
    }
  }
}

// A Word document with its other parts as Word and LibreOffice read them: a
// header and a footer, a footnote, an endnote, a comment and a text box
// beside the body's paragraphs.
std::string rich_parts_docx() {
  // Every part is an XML document of its own, so part() repeats the namespace declarations on each
  // root element.
  const std::string ns = "xmlns:w=\"" + std::string(kWordNamespace) +
                         "\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
                         "xmlns:v=\"urn:schemas-microsoft-com:vml\"";
  const auto paragraph = [](const std::string& text) { return "<w:p><w:r><w:t>" + text + "</w:t></w:r></w:p>"; };
  // Wraps the content in a root element of the given name: part("hdr", x) gives w:hdr around x.
  const auto part = [&](const char* root, const std::string& inner) {
    return std::string("<w:") + root + " " + ns + ">" + inner + "</w:" + root + ">";
  };
  // The body refers to its other parts by number and by relationship: footnote 1, endnote 1,
  // comment 0, and the header and footer through rIdHeader and rIdFooter. Each must match the id
  // given in the part or the relationships below, or that text is not reached from the body. The
  // section properties stand last, as Word's schema wants them.
  const std::string body =
      paragraph("Quarterly harbour report for the board") +
      paragraph("The quarter brought more ships to the northern quays than any spring before, with cruise calls "
                "doubling and container traffic steady, while the ferry service kept its timetable through the storms "
                "of March and the works on the old customs warehouse went on without closing a berth.") +
      "<w:p><w:r><w:t>Berth occupancy rose in spring</w:t></w:r><w:r><w:footnoteReference w:id=\"1\"/></w:r>"
      "<w:r><w:t xml:space=\"preserve\"> and dredging finished early</w:t></w:r><w:r><w:endnoteReference "
      "w:id=\"1\"/></w:r></w:p>"
      "<w:p><w:commentRangeStart w:id=\"0\"/><w:r><w:t>Ferry timetable changes start in June</w:t></w:r>"
      "<w:commentRangeEnd w:id=\"0\"/><w:r><w:commentReference w:id=\"0\"/></w:r></w:p>"
      "<w:p><w:r><w:pict><v:shape style=\"width:200pt;height:60pt\"><v:textbox><w:txbxContent>" +
      paragraph("Boxed note about crane maintenance windows") +
      "</w:txbxContent></v:textbox></v:shape></w:pict></w:r></w:p>" + paragraph("Closing remarks on budget and staffing") +
      paragraph("Spending stayed within the plan: the dredging contract came in under its estimate, the crane "
                "overhaul moved to the autumn, and two pilots joined the staff, so the night shift no longer depends "
                "on overtime and the pilot boats keep their inspection dates.") +
      "<w:sectPr><w:headerReference w:type=\"default\" r:id=\"rIdHeader\"/><w:footerReference w:type=\"default\" "
      "r:id=\"rIdFooter\"/></w:sectPr>";
  const std::string relationship = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  // Builds one relationship from the last part of its type. Targets count from the folder of the
  // part that owns the relationships, so header1.xml means word/header1.xml, while the package's
  // own list has to say word/document.xml.
  const auto related = [&](const char* id, const char* type, const char* target) {
    return std::string("<Relationship Id=\"") + id + "\" Type=\"" + relationship + type + "\" Target=\"" + target + "\"/>";
  };
  const std::string content_type = "application/vnd.openxmlformats-officedocument.wordprocessingml.";
  // Adds the common start and the +xml ending: "header" gives the content type of a Word header
  // part.
  const auto override_type = [&](const char* name, const char* type) {
    return std::string("<Override PartName=\"") + name + "\" ContentType=\"" + content_type + type + "+xml\"/>";
  };
  // Each extra part is listed three times: as an entry, with its content type, and as a
  // relationship of the document. The separator footnote with id -1 holds no text and adds no
  // words to the comparison.
  return extract::testing::build_zip(
      {{"[Content_Types].xml",
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default Extension=\"rels\" "
        "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/><Default Extension=\"xml\" "
        "ContentType=\"application/xml\"/>" +
            override_type("/word/document.xml", "document.main") + override_type("/word/header1.xml", "header") +
            override_type("/word/footer1.xml", "footer") + override_type("/word/footnotes.xml", "footnotes") +
            override_type("/word/endnotes.xml", "endnotes") + override_type("/word/comments.xml", "comments") +
            "</Types>"},
       {"_rels/.rels", "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
                           related("rId1", "officeDocument", "word/document.xml") + "</Relationships>"},
       {"word/_rels/document.xml.rels",
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
            related("rIdHeader", "header", "header1.xml") + related("rIdFooter", "footer", "footer1.xml") +
            related("rIdNotes", "footnotes", "footnotes.xml") + related("rIdEnd", "endnotes", "endnotes.xml") +
            related("rIdComments", "comments", "comments.xml") + "</Relationships>"},
       {"word/document.xml", part("document", "<w:body>" + body + "</w:body>")},
       {"word/header1.xml", part("hdr", paragraph("Harbour authority confidential"))},
       {"word/footer1.xml", part("ftr", paragraph("Prepared by the planning office"))},
       {"word/footnotes.xml",
        part("footnotes", "<w:footnote w:type=\"separator\" w:id=\"-1\"><w:p><w:r><w:separator/></w:r></w:p></w:footnote>"
                          "<w:footnote w:id=\"1\">" + paragraph("Measured over the twelve busiest weeks") + "</w:footnote>")},
       {"word/endnotes.xml",
        part("endnotes", "<w:endnote w:id=\"1\">" + paragraph("Survey data from the marine office") + "</w:endnote>")},
       {"word/comments.xml", part("comments", "<w:comment w:id=\"0\" w:author=\"Ann\">" +
                                                  paragraph("Confirm dates with operators") + "</w:comment>")}});
}

// Such a document converted to Markdown and text keeps at least 95 % of the
// words LibreOffice's text of it shows, and of the words its PDF shows.
TEST_F(ConvertFileMeasures, WordsOtherPartsKeepTheWordsLibreOfficeShows) {
  if (!documents::document_runtime_resolve().available) GTEST_SKIP() << "LibreOffice is not installed";
  put("rich_parts.docx", rich_parts_docx());
  tarvo::testing::TempDir work;
  // Two references are taken from LibreOffice, its text export and its PDF, because the two need
  // not show the same parts of the document. The conversion has to keep the words of both.
  const auto text = word_counts(tarvo::testing::read_file(libreoffice_conversion(root_ / "rich_parts.docx", "txt", work / "txt")));
  const fs::path pdf = libreoffice_conversion(root_ / "rich_parts.docx", "pdf", work / "pdf");
  const auto drawn = word_counts(shown_text(pdf));
  // A guard against a reference that is empty or nearly so, from which no meaningful share could
  // be worked out.
  ASSERT_GT(drawn.size(), 20u);
  for (const char* target : {"md", "txt"}) {
    SCOPED_TRACE(target);
    auto converted = convert("rich_parts.docx", target);
    ASSERT_TRUE(converted) << converted.error();
    const auto ours = word_counts(shown_text(root_ / (std::string("rich_parts.") + target)));
    // The two shares are kept apart, so a failure tells which of LibreOffice's outputs holds words
    // that ours lacks.
    const double of_text = word_recall(text, ours);
    const double of_pdf = word_recall(drawn, ours);
    std::printf("rich_parts.docx -> %s: %.4f of LibreOffice's text, %.4f of its PDF\n", target, of_text, of_pdf);
    EXPECT_GE(of_text, 0.95) << missing_words(text, ours);
    EXPECT_GE(of_pdf, 0.95) << missing_words(drawn, ours);
  }
}

// A document longer than a conversion reads is refused with its size and
// the bound, and nothing is written.
TEST_F(ConvertFileSources, ADocumentPastTheConversionsBoundIsRefusedUnwritten) {
  // One short chapter listed 10,001 times passes the bound of 10,000 by one, while its text stays
  // far below 32 MiB. So it is the count of chapters in the reading order that refuses it, not the
  // size of the file or of its text.
  put("many.epub", epub_with_chapters({"<p>again</p>"}, 10'001));
  // The size is read from the file and not written down, since it depends on how the archive was
  // packed.
  const std::string size = std::to_string(fs::file_size(root_ / "many.epub"));
  for (const char* target : {"txt", "md", "html", "docx"}) {
    SCOPED_TRACE(target);
    auto refused = convert("many.epub", target);
    ASSERT_FALSE(refused);
    // The whole message is compared: the path, the size, both bounds, that nothing was written,
    // and what the user can do about it. A change to either bound or to the wording has to be made
    // here too.
    EXPECT_EQ(refused.error(), path("many.epub") + " (" + size +
                                   " bytes) is longer than a conversion reads whole: its text passes 10000 chapters "
                                   "or 32 MiB, so nothing was written. Split the document and convert the parts.");
    EXPECT_FALSE(fs::exists((root_ / "many.epub").replace_extension(target)));
  }
}

}  // namespace
}  // namespace tarvo::assistant
