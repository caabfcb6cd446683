// convert_file from every kind of source it reads whole: a page of any
// source shows the document's text as written and holds no live markup, a
// document past the index's bounded text keeps every word, a deep one keeps
// its text, and one longer than a conversion reads is refused unwritten.

#include "assistant/chat/executors/office/convert_file_executor.hpp"
#include "assistant/chat/executors/office/verify_document_executor.hpp"

#include "assistant/tests/chat_store_fixture.hpp"
#include "common/text/xml_escape.hpp"
#include "documents/office/workbook_file.hpp"
#include "documents/office/workbook_spec.hpp"
#include "documents/runtime/runtime_locator.hpp"
#include "documents/tests/images/image_fixtures.hpp"
#include "documents/writers/simple_pdf.hpp"
#include "extract/document_text.hpp"
#include "extract/tests/zip_builder.hpp"
#include "platform/process/child_process.hpp"
#include "tests/support/file_text.hpp"
#include "tests/support/http_stand_in.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace tarvo::assistant {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view kWordNamespace = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

std::string word_document(const std::vector<std::string>& paragraphs) {
  std::string body;
  for (const std::string& p : paragraphs) body += "<w:p><w:r><w:t>" + common::xml_escape(p) + "</w:t></w:r></w:p>";
  return "<w:document xmlns:w=\"" + std::string(kWordNamespace) + "\"><w:body>" + body + "</w:body></w:document>";
}

std::string docx(const std::vector<std::string>& paragraphs) {
  return extract::testing::build_zip({{"word/document.xml", word_document(paragraphs)}});
}

std::string odt_content(const std::string& text_body) {
  return "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
         "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"><office:body><office:text>" +
         text_body + "</office:text></office:body></office:document-content>";
}

std::string odt(const std::vector<std::string>& paragraphs) {
  std::string body;
  for (const std::string& p : paragraphs) body += "<text:p>" + common::xml_escape(p) + "</text:p>";
  return extract::testing::build_zip(
      {{"mimetype", "application/vnd.oasis.opendocument.text", false}, {"content.xml", odt_content(body)}});
}

std::string slide(const std::string& shapes) {
  return "<p:sld xmlns:p=\"p\" xmlns:a=\"a\"><p:cSld><p:spTree>" + shapes + "</p:spTree></p:cSld></p:sld>";
}

// One slide per paragraph.
std::string pptx(const std::vector<std::string>& paragraphs) {
  std::vector<extract::testing::ZipPart> parts;
  for (std::size_t i = 0; i < paragraphs.size(); ++i) {
    parts.emplace_back("ppt/slides/slide" + std::to_string(i + 1) + ".xml",
                       slide("<p:sp><p:txBody><a:p><a:r><a:t>" + common::xml_escape(paragraphs[i]) +
                             "</a:t></a:r></a:p></p:txBody></p:sp>"));
  }
  return extract::testing::build_zip(parts);
}

std::string epub_with_chapters(const std::vector<std::string>& chapters, std::size_t spine_repeats = 1) {
  std::vector<extract::testing::ZipPart> parts{
      {"mimetype", "application/epub+zip", false},
      {"META-INF/container.xml", "<container><rootfiles><rootfile full-path=\"book.opf\"/></rootfiles></container>"}};
  std::string manifest;
  std::string spine;
  for (std::size_t i = 0; i < chapters.size(); ++i) {
    const std::string id = "c" + std::to_string(i);
    parts.emplace_back(id + ".xhtml", "<html xmlns=\"http://www.w3.org/1999/xhtml\"><body>" + chapters[i] +
                                          "</body></html>");
    manifest += "<item id=\"" + id + "\" href=\"" + id + ".xhtml\"/>";
    for (std::size_t r = 0; r < spine_repeats; ++r) spine += "<itemref idref=\"" + id + "\"/>";
  }
  parts.emplace_back("book.opf", "<package><manifest>" + manifest + "</manifest><spine>" + spine + "</spine></package>");
  return extract::testing::build_zip(parts);
}

std::string epub(const std::vector<std::string>& paragraphs) {
  std::string chapter;
  for (const std::string& p : paragraphs) chapter += "<p>" + common::xml_escape(p) + "</p>";
  return epub_with_chapters({chapter});
}

std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

class ConvertFileSources : public testing::ChatStoreTest {
 protected:
  void SetUp() override {
    ChatStoreTest::SetUp();
    root_ = fs::canonical(folder_.path());
    ASSERT_NO_FATAL_FAILURE(add_workspace_root(root_));
  }
  std::string path(std::string_view name) { return (root_ / name).string(); }
  void put(std::string_view name, const std::string& bytes) {
    std::ofstream(root_ / name, std::ios::binary) << bytes;
  }
  tl::expected<json, std::string> convert(std::string_view source, std::string_view target) {
    return run_convert_file(connection(), {{"source", path(source)}, {"target_ext", target}, {"overwrite", true}});
  }
  tarvo::testing::TempDir folder_;
  fs::path root_;
};

// Text that is markup when a page takes it as it stands: a script, a
// picture fetched from an address, and a placeholder that vanishes.
const std::vector<std::string> kHostileLines = {"<script>alert(1)</script>",
                                                "<img src=\"http://127.0.0.1:9/seen.png\">", "Dear <Customer Name>",
                                                "# not a heading & *not bold*"};

// Every road to a page, each kind of source with the same hostile lines:
// the page is a page of paragraphs, shows each line as written and holds
// no element the lines would make.
TEST_F(ConvertFileSources, EveryPageShowsTheDocumentsTextEscaped) {
  const bool office = documents::document_runtime_resolve().available;
  put("hostile.docx", docx(kHostileLines));
  put("hostile.odt", odt(kHostileLines));
  put("hostile.pptx", pptx(kHostileLines));
  put("hostile.epub", epub(kHostileLines));
  std::string lines;
  for (const std::string& line : kHostileLines) lines += line + "\n\n";
  ASSERT_TRUE(documents::simple_pdf_from_text(root_ / "hostile.pdf", lines));
  put("hostile.txt", lines);
  put("hostile.json", "{\"greeting\": \"Dear <Customer Name>\", \"html\": \"<script>alert(1)</script>\"}\n");
  std::vector<json> rows;
  for (const std::string& line : kHostileLines) rows.push_back(json::array({json{{"type", "text"}, {"value", line}}}));
  auto spec = documents::deserialize_workbook_spec({{"sheets", {{{"name", "Sheet <b>"}, {"rows", rows}}}}});
  ASSERT_TRUE(spec) << spec.error().text();
  ASSERT_TRUE(documents::save_xlsx_file(root_ / "hostile.xlsx", *spec));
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
      EXPECT_TRUE(page.find("<p>") != std::string::npos || page.find("<td>") != std::string::npos ||
                  page.find("<code>") != std::string::npos)
          << page;
      for (const char* live : {"<script", "<img", "<Customer", "<h1", "<em", "<b>"})
        EXPECT_EQ(page.find(live), std::string::npos) << live << " in " << page;
      // the built-in PDF writer itself takes "#" and "*" as Markdown
      const std::string last_line =
          source == "hostile.pdf" ? "not a heading &amp; not bold" : "# not a heading &amp; *not bold*";
      const std::vector<std::string> shown =
          source == "hostile.json"
              ? std::vector<std::string>{"Dear &lt;Customer Name&gt;", "&lt;script&gt;alert(1)&lt;/script&gt;"}
              : std::vector<std::string>{"&lt;script&gt;alert(1)&lt;/script&gt;",
                                         "&lt;img src=&quot;http://127.0.0.1:9/seen.png&quot;&gt;",
                                         "Dear &lt;Customer Name&gt;", last_line};
      for (const std::string& text : shown) EXPECT_NE(page.find(text), std::string::npos) << text << " in " << page;
    }
  }
}

// A document of three times the index's bounded text: every conversion to
// text, Markdown and a page keeps every word, from every source kind.
TEST_F(ConvertFileSources, ALongDocumentKeepsEveryWord) {
  std::vector<std::string> paragraphs;
  std::size_t bytes = 0;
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
      EXPECT_GT(text.size(), extract::kMaxExtractedText);
      EXPECT_EQ(words_of(text), std::string(source) == "long.pptx" ? slide_words : expected);
    }
  }
  auto page = convert("long.odt", "html");
  ASSERT_TRUE(page) << page.error();
  const std::string html = tarvo::testing::read_file(root_ / "long.html");
  EXPECT_NE(html.find("<p>word0 and more"), std::string::npos);
  EXPECT_NE(html.find("<p>" + paragraphs.back() + "</p>"), std::string::npos);
}

// Each way a document nests deep keeps its one line of text, which the
// index's package reader buried in white space or missed.
TEST_F(ConvertFileSources, ADeepDocumentKeepsItsText) {
  constexpr std::size_t kDepth = 100'000;
  const auto nested = [](std::string_view open, std::string_view inner, std::string_view close) {
    std::string out;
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
  put("deep.epub", epub_with_chapters({nested("<div>", "<p>inside</p>", "</div>")}));
  for (const char* source : {"deep.odt", "deep.pptx", "deep.epub"}) {
    for (const char* target : {"txt", "md"}) {
      SCOPED_TRACE(std::string(source) + " -> " + target);
      auto converted = convert(source, target);
      ASSERT_TRUE(converted) << converted.error();
      EXPECT_EQ(tarvo::testing::read_file(root_ / fs::path(source).replace_extension(target)), "inside\n");
    }
  }
}

// A Word document whose one picture is linked from `address`, as Word
// writes a picture inserted "as link".
std::string docx_with_linked_picture(const std::string& address) {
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
  tarvo::testing::TempDir outside;
  std::ofstream(outside / "o.png", std::ios::binary) << documents::testing::write_solid_png(64, 64, 0x0033CCFF);
  const std::string elsewhere = fs::canonical(outside.path()).string();
  put("page.html", "<html><body><p>Harbour page</p><img src=\"" + address + "/a.png\"><img src=\"file://" + elsewhere +
                       "/o.png\"><img src=\"" + elsewhere + "/o.png\"></body></html>");
  put("linked.docx", docx_with_linked_picture(address + "/b.png"));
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
    EXPECT_EQ((*converted)["left_out"], json(c.left_out));
    const fs::path pdf = root_ / fs::path(c.source).replace_extension("pdf");
    auto pictures = platform::run_child_process(
        {"/usr/bin/pdfimages", {"-list", pdf.string()}, platform::child_environment({}), std::chrono::seconds(60)});
    ASSERT_TRUE(pictures && pictures->succeeded()) << (pictures ? pictures->stderr_bytes : pictures.error());
    // the header's two lines and no picture
    EXPECT_EQ(std::count(pictures->stdout_bytes.begin(), pictures->stdout_bytes.end(), '\n'), 2) << pictures->stdout_bytes;
    // the check reads office documents: a page is checked by its PDF
    const fs::path checked = std::string_view(c.source).ends_with(".docx") ? root_ / c.source : pdf;
    auto verified = run_verify_document(connection(), {{"path", checked.string()}});
    ASSERT_TRUE(verified) << verified.error();
    if (checked != pdf) {
      EXPECT_EQ((*verified)["left_out"], json(c.left_out));
    }
  }
  EXPECT_EQ((*server)->request_count(), 0u);
}

// A deck of a hundred thousand nested groups and a Word document nested as
// deep are refused before LibreOffice opens them, with the part and the
// bound, and nothing is written; their text still converts.
TEST_F(ConvertFileSources, ADeepDocumentIsRefusedBeforeLibreOfficeOpensIt) {
  if (!documents::document_runtime_resolve().available) GTEST_SKIP() << "LibreOffice is not installed";
  constexpr std::size_t kDepth = 100'000;
  std::string groups;
  for (std::size_t i = 0; i < kDepth; ++i) groups += "<p:grpSp>";
  groups += "<p:sp><p:txBody><a:p><a:r><a:t>inside</a:t></a:r></a:p></p:txBody></p:sp>";
  for (std::size_t i = 0; i < kDepth; ++i) groups += "</p:grpSp>";
  const std::string content_types = "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>";
  put("groups.pptx", extract::testing::build_zip(
                         {{"[Content_Types].xml", content_types}, {"ppt/slides/slide1.xml", slide(groups)}}));
  std::string links = "<w:p>";
  for (std::size_t i = 0; i < kDepth; ++i) links += "<w:hyperlink w:anchor=\"x\">";
  links += "<w:r><w:t>inside</w:t></w:r>";
  for (std::size_t i = 0; i < kDepth; ++i) links += "</w:hyperlink>";
  links += "</w:p>";
  put("links.docx", extract::testing::build_zip(
                        {{"[Content_Types].xml", content_types},
                         {"word/document.xml", "<w:document xmlns:w=\"" + std::string(kWordNamespace) + "\"><w:body>" +
                                                   links + "</w:body></w:document>"}}));
  for (const char* source : {"groups.pptx", "links.docx"}) {
    SCOPED_TRACE(source);
    auto refused = convert(source, "pdf");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("nests elements"), std::string::npos) << refused.error();
    EXPECT_NE(refused.error().find("past 512"), std::string::npos) << refused.error();
    EXPECT_FALSE(fs::exists(root_ / fs::path(source).replace_extension("pdf")));
    auto text = convert(source, "txt");
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(tarvo::testing::read_file(root_ / fs::path(source).replace_extension("txt")), "inside\n");
  }
}

// A document longer than a conversion reads is refused with its size and
// the bound, and nothing is written.
TEST_F(ConvertFileSources, ADocumentPastTheConversionsBoundIsRefusedUnwritten) {
  put("many.epub", epub_with_chapters({"<p>again</p>"}, 10'001));
  const std::string size = std::to_string(fs::file_size(root_ / "many.epub"));
  for (const char* target : {"txt", "md", "html", "docx"}) {
    SCOPED_TRACE(target);
    auto refused = convert("many.epub", target);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), path("many.epub") + " (" + size +
                                   " bytes) is longer than a conversion reads whole: its text passes 10000 chapters "
                                   "or 32 MiB, so nothing was written. Split the document and convert the parts.");
    EXPECT_FALSE(fs::exists((root_ / "many.epub").replace_extension(target)));
  }
}

}  // namespace
}  // namespace tarvo::assistant
