// The gate before LibreOffice: which references lead outside a document,
// how deep a part nests, and the copies of packages, OpenDocument files,
// web pages and RTF documents with what reaches outside taken out and
// named, the rest as it was.

#include "documents/runtime/soffice_input_gate.hpp"

#include "common/files/zip.hpp"
#include "extract/tests/zip_builder.hpp"
#include "tests/support/file_text.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace tarvo::documents {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// A reference leads outside when it names a scheme or a drive, starts at a root, or climbs above
// the place it starts from. So a/../b.png goes one level down and one up and stays inside, while
// a/../../o.png ends one level above. Blanks in front are passed over and character references are
// decoded: &#104;ttp is read as http. A data: address carries its own content and counts as
// inside, and a colon after a question mark makes no scheme.
TEST(SofficeInputGate, TellsTheReferencesThatLeadOutside) {
  const struct Case {
    std::string_view reference;
    bool outside;
  } cases[] = {
      {"media/image1.png", false},      {"./Pictures/a.png", false},       {"a/../b.png", false},
      {"", false},                      {"data:image/png;base64,AAAA", false}, {"DATA:text/plain,x", false},
      {"http://127.0.0.1:9/a.png", true}, {"HTTPS://example.com/a", true},  {"file:///etc/passwd", true},
      {"//host/share/a.png", true},     {"/elsewhere/o.png", true},        {"\\\\server\\share\\a.png", true},
      {"../o.png", true},               {"a/../../o.png", true},           {"C:\\pictures\\a.png", true},
      {"&#104;ttp://host/a.png", true}, {"  http://host/a.png", true},     {"smb:share", true},
      {"a.png?x=1:2", false},           {"#anchor", false},
  };
  for (const Case& c : cases) EXPECT_EQ(leads_outside(c.reference), c.outside) << c.reference;
}

// The depth is the largest number of elements open at once. In the second case a, c and d are open
// together, which gives 3. Tags inside quoted attribute values, comments and CDATA are text, so
// the third case stays at 1, and siblings one after the other do not add up.
TEST(SofficeInputGate, CountsTheDeepestNestingOfAnXmlText) {
  std::string deep;
  for (int i = 0; i < 1000; ++i) deep += "<g>";
  for (int i = 0; i < 1000; ++i) deep += "</g>";
  const struct Case {
    std::string text;
    std::size_t depth;
  } cases[] = {
      {"", 0},
      {"<?xml version=\"1.0\"?><a><b/><c><d>x</d></c></a>", 3},
      {"<a x=\"<b><c>\" y='/>'><!-- <d><e> --><![CDATA[<f><g>]]></a>", 1},
      {"<!DOCTYPE a><a><b></b><b></b></a>", 2},
      {deep, 1000},
  };
  for (const Case& c : cases) EXPECT_EQ(xml_nesting(c.text), c.depth) << c.text.substr(0, 60);
}

constexpr std::string_view kRelationships = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr std::string_view kImageType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/image";
constexpr std::string_view kLinkType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink";

std::string relationships(const std::string& body) {
  return "<Relationships xmlns=\"" + std::string(kRelationships) + "\">" + body + "</Relationships>";
}

// Without `external` the TargetMode attribute is left out, which in a package means an internal
// target. The values are put in as they are, so they must hold no quotes, ampersands or angle
// brackets.
std::string relation(std::string_view id, std::string_view type, std::string_view target, bool external) {
  return "<Relationship Id=\"" + std::string(id) + "\" Type=\"" + std::string(type) + "\" Target=\"" +
         std::string(target) + "\"" + (external ? " TargetMode=\"External\"" : "") + "/>";
}

// A part that is absent or cannot be read gives a marker text instead of ending the test. A check
// that a string is gone would pass on such a marker too, which is why the tests also look for text
// that must remain.
std::string part(const fs::path& package, std::string_view name) {
  auto archive = common::ZipArchive::open_file(package);
  EXPECT_TRUE(archive) << package;
  if (!archive) return {};
  const auto index = archive->find(name);
  if (!index) return "(missing)";
  return archive->read_entry(*index, 1 << 20).value_or("(unreadable)");
}

// Sources and copies live in separate folders because a copy keeps its source's file name; in a
// single folder the two paths would be the same.
class GateFolder : public ::testing::Test {
 protected:
  fs::path write(std::string_view name, const std::string& bytes) {
    const fs::path path = source_ / name;
    // Binary mode keeps line feeds as given. The stream is a temporary, closed at the end of this
    // statement, so the bytes are in the file before the gate opens it.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  tarvo::testing::TempDir source_;
  tarvo::testing::TempDir copies_;
};

// A Word document's linked picture goes and is named; its hyperlink and
// its own pictures stay, and every other part is as it was.
TEST_F(GateFolder, AnOfficePackageLosesItsExternalRelationshipsButItsLinks) {
  const std::string document = "<w:document xmlns:w=\"w\"><w:body><w:p/></w:body></w:document>";
  // rId1 and rId4 are external pictures, one by http and one by file address, and both must go.
  // rId2 is external too but a hyperlink, and rId3 points to a part of the package, so those two
  // stay.
  const fs::path docx = write(
      "linked.docx",
      extract::testing::build_zip(
          {{"word/document.xml", document},
           {"word/_rels/document.xml.rels",
            relationships(relation("rId1", kImageType, "http://127.0.0.1:9/b.png", true) +
                          relation("rId2", kLinkType, "https://example.com/", true) +
                          relation("rId3", kImageType, "media/image1.png", false) +
                          relation("rId4", kImageType, "file:///elsewhere/o.png", true))},
           {"word/media/image1.png", "\x89PNG"}}));
  auto gated = gate_soffice_input(docx, copies_.path());
  ASSERT_TRUE(gated) << gated.error();
  EXPECT_EQ(gated->path, copies_.path() / "linked.docx");
  // Each entry is the last segment of the relationship's type, a space and the target, in the
  // order of the part.
  EXPECT_EQ(gated->left_out, (Strings{"image http://127.0.0.1:9/b.png", "image file:///elsewhere/o.png"}));
  const std::string rels = part(gated->path, "word/_rels/document.xml.rels");
  EXPECT_EQ(rels.find("127.0.0.1"), std::string::npos) << rels;
  EXPECT_EQ(rels.find("elsewhere"), std::string::npos) << rels;
  EXPECT_NE(rels.find("https://example.com/"), std::string::npos) << rels;
  EXPECT_NE(rels.find("media/image1.png"), std::string::npos) << rels;
  EXPECT_EQ(part(gated->path, "word/document.xml"), document);
  EXPECT_EQ(part(gated->path, "word/media/image1.png"), "\x89PNG");
  // The list can also be had from the source alone, without a folder for copies, and must agree
  // with what the gate reports.
  auto listed = soffice_left_out(docx);
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(*listed, gated->left_out);
}

TEST_F(GateFolder, AnOpenDocumentFileLosesItsLinkedPicturesAndObjects) {
  // OpenDocument keeps these references in attributes of the content itself, not in a
  // relationships part, so the element decides: the address of text:a stays, those of draw:image
  // and draw:object are judged.
  const std::string content =
      "<office:document-content xmlns:office=\"o\" xmlns:draw=\"d\" xmlns:xlink=\"x\" xmlns:text=\"t\">"
      "<office:body><office:text><text:p><text:a xlink:href=\"http://example.com/\">link</text:a>"
      "<draw:frame><draw:image xlink:href=\"Pictures/in.png\"/></draw:frame>"
      "<draw:frame><draw:image xlink:href=\"../o.png\"/></draw:frame>"
      "<draw:frame><draw:object xlink:href=\"http://127.0.0.1:9/obj\"/></draw:frame>"
      "</text:p></office:text></office:body></office:document-content>";
  const fs::path odt = write("linked.odt", extract::testing::build_zip({{"mimetype", "application/vnd.oasis.opendocument.text", false},
                                                                      {"content.xml", content}}));
  auto gated = gate_soffice_input(odt, copies_.path());
  ASSERT_TRUE(gated) << gated.error();
  // ../o.png climbs out of the package and counts as outside just as the http address does.
  // Pictures/in.png stays although the test packs no such entry: the reference is judged, not
  // whether its target exists.
  EXPECT_EQ(gated->left_out, (Strings{"image ../o.png", "object http://127.0.0.1:9/obj"}));
  const std::string copied = part(gated->path, "content.xml");
  EXPECT_NE(copied.find("xlink:href=\"http://example.com/\""), std::string::npos) << copied;
  EXPECT_NE(copied.find("xlink:href=\"Pictures/in.png\""), std::string::npos) << copied;
  EXPECT_EQ(copied.find("o.png"), std::string::npos) << copied;
  EXPECT_EQ(copied.find("127.0.0.1"), std::string::npos) << copied;
  EXPECT_NE(copied.find(">link<"), std::string::npos) << copied;
}

TEST_F(GateFolder, AWebPageLosesTheAddressesItWouldLoad) {
  // The addresses come in double quotes, in single quotes and bare, and one tag is in capitals, so
  // each of these ways of writing an attribute must be read. The relative picture, the anchor's
  // link and the tag inside the comment must come through untouched.
  const fs::path page = write(
      "page.html",
      "<html><head><link rel=stylesheet href=\"http://127.0.0.1:9/s.css\"><style>p{background:url(/x.png)}</style>"
      "</head><body><p style=\"background:url('file:///o.png')\">Text</p>"
      "<img src=\"http://127.0.0.1:9/a.png\"><IMG SRC='/elsewhere/o.png'><img src=file:///etc/o.png>"
      "<img src=\"here.png\"><a href=\"http://example.com/\">link</a><iframe src=\"//host/f\"></iframe>"
      "<!-- <img src=\"http://127.0.0.1:9/comment.png\"> --></body></html>");
  auto gated = gate_soffice_input(page, copies_.path());
  ASSERT_TRUE(gated) << gated.error();
  EXPECT_EQ(gated->left_out,
            (Strings{"link href http://127.0.0.1:9/s.css", "style sheet with addresses", "p style with addresses",
                     "img src http://127.0.0.1:9/a.png", "img src /elsewhere/o.png", "img src file:///etc/o.png",
                     "iframe src //host/f"}));
  // The whole page is compared, so a change to any other byte shows. An emptied attribute gets
  // double quotes however it was written: SRC='/elsewhere/o.png' becomes SRC="". A style sheet or
  // style attribute with an address is emptied completely, not just of the address.
  EXPECT_EQ(tarvo::testing::read_file(gated->path),
            "<html><head><link rel=stylesheet href=\"\"><style></style>"
            "</head><body><p style=\"\">Text</p>"
            "<img src=\"\"><IMG SRC=\"\"><img src=\"\">"
            "<img src=\"here.png\"><a href=\"http://example.com/\">link</a><iframe src=\"\"></iframe>"
            "<!-- <img src=\"http://127.0.0.1:9/comment.png\"> --></body></html>");
}

TEST_F(GateFolder, AnRtfDocumentLosesItsLoadingFieldsButTheirShownText) {
  // Only the instruction of the loading field goes; its result group holds the text a reader sees
  // and stays. The PAGE field loads nothing and keeps both parts.
  const fs::path rtf = write("memo.rtf",
                             "{\\rtf1 {\\field{\\*\\fldinst INCLUDEPICTURE \"http://127.0.0.1:9/p.png\" \\\\d}"
                             "{\\fldrslt shown}}{\\field{\\*\\fldinst PAGE}{\\fldrslt 1}}"
                             "{\\*\\template a.dot}{\\*\\template b.dot}\\par}");
  auto gated = gate_soffice_input(rtf, copies_.path());
  ASSERT_TRUE(gated) << gated.error();
  // Equal entries are not merged: two template groups give two entries.
  EXPECT_EQ(gated->left_out, (Strings{"includepicture http://127.0.0.1:9/p.png", "template", "template"}));
  const std::string copied = tarvo::testing::read_file(gated->path);
  EXPECT_EQ(copied.find("INCLUDEPICTURE"), std::string::npos) << copied;
  EXPECT_NE(copied.find("{\\fldrslt shown}"), std::string::npos) << copied;
  EXPECT_NE(copied.find("\\fldinst PAGE"), std::string::npos) << copied;
  EXPECT_EQ(copied.find("template"), std::string::npos) << copied;
}

// Word's own field form puts control words before the instruction, in a
// group of their own; a page's script and title may hold quotes. Each
// outside reference is found and taken out, and LibreOffice is shown the
// rest as it was.
TEST_F(GateFolder, WhatLibreOfficeReadsTheGateReadsToo) {
  // In word.rtf the second field's keyword is split over two groups, INCLUDE and TEXT, and is
  // known only once their texts are joined. Its path has four backslashes in the file: RTF
  // escaping halves them to two and the field's own escaping to one, which gives the single
  // backslash of the expected entry.
  const struct Case {
    const char* name;
    std::string text;
    Strings left_out;
    std::vector<std::string> gone;
    std::vector<std::string> kept;
  } cases[] = {
      {"word.rtf",
       "{\\rtf1{\\field{\\*\\fldinst {\\rtlch\\fcs1 \\af0 \\ltrch\\fcs0 \\insrsid1 INCLUDEPICTURE "
       "\"file:///usr/share/p.png\" \\\\* MERGEFORMATINET }}{\\fldrslt {\\insrsid1 shown}}}"
       "{\\field{\\*\\fldinst {\\hich\\af1 INCLUDE}{\\hich\\af1 TEXT \"C:\\\\\\\\secret.doc\"}}{\\fldrslt text}}"
       "{\\field{\\*\\fldinst INCLUDEPICTURE \"media/here.png\"}{\\fldrslt here}}\\par}",
       {"includepicture file:///usr/share/p.png", "includetext C:\\secret.doc"},
       {"INCLUDEPICTURE \"file", "usr/share/p.png", "INCLUDE}", "TEXT \"C", "secret.doc"},
       {"{\\fldrslt {\\insrsid1 shown}}", "INCLUDEPICTURE \"media/here.png\""}},
      {"object.rtf",
       "{\\rtf1{\\object\\objautlink\\objw100{\\*\\objclass Excel.Sheet.8}{\\*\\objdata 01050000}"
       "{\\result {\\pict\\pngblip 89}}}{\\object\\objemb{\\*\\objclass Paint}{\\*\\objdata 0207}}\\par}",
       {"linked object Excel.Sheet.8"},
       {"objautlink", "01050000"},
       {"{\\*\\objclass Excel.Sheet.8}", "{\\result {\\pict\\pngblip 89}}", "\\objemb", "{\\*\\objdata 0207}"}},
      {"quoted.html",
       "<html><head><title>It's \"quoted</title><script>var s = \"<img src='x'>;</script></head><body>"
       "<img src=\"file:///usr/share/a.png\"><svg><image href=\"file:///usr/share/b.svg\"/>"
       "<image xlink:href=\"http://127.0.0.1:9/c.png\"/></svg><p>after</p></body></html>",
       {"img src file:///usr/share/a.png", "image href file:///usr/share/b.svg",
        "image xlink:href http://127.0.0.1:9/c.png"},
       {"/usr/share", "127.0.0.1"},
       {"<title>It's \"quoted</title>", "<script>var s = \"<img src='x'>;</script>", "<p>after</p>"}},
  };
  // In object.rtf the linked object loses its link word and its data but keeps its class and its
  // result picture, while the embedded object keeps its data. In quoted.html the unpaired quotes
  // in title and script must not hide the img that follows, and the img inside the script is text
  // and is not named.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto gated = gate_soffice_input(write(c.name, c.text), copies_.path());
    ASSERT_TRUE(gated) << gated.error();
    EXPECT_EQ(gated->left_out, c.left_out);
    const std::string copied = tarvo::testing::read_file(gated->path);
    for (const std::string& gone : c.gone) EXPECT_EQ(copied.find(gone), std::string::npos) << gone << "\n" << copied;
    for (const std::string& kept : c.kept) EXPECT_NE(copied.find(kept), std::string::npos) << kept << "\n" << copied;
  }
}

// An RTF text of a million nested groups is refused by the gate, under the
// user's name of the document, before LibreOffice's import would recurse
// into it.
TEST_F(GateFolder, AnRtfTextNestedPastTheBoundIsRefused) {
  // The outer group and the million inside it make 1,000,001 levels, and as many closing braces
  // balance them, so depth alone is the reason for the refusal.
  const fs::path rtf = write("deep.rtf", "{\\rtf1" + std::string(1'000'000, '{') + "x" + std::string(1'000'001, '}'));
  auto refused = gate_soffice_input(rtf, copies_.path(), "Report.rtf");
  ASSERT_FALSE(refused);
  // The message uses the name passed as third argument, while a copy would have been called
  // deep.rtf like its source.
  EXPECT_EQ(refused.error(),
            "LibreOffice was not given Report.rtf: it nests groups 1000001 deep, past 512, the deepest a document is "
            "opened with.");
  EXPECT_FALSE(fs::exists(copies_.path() / "deep.rtf"));
}

// A file of any other kind is copied as it is; one nested past the bound
// is refused with the part, its depth and the bound, and nothing copied.
TEST_F(GateFolder, OtherFilesAreCopiedAndDeepPackagesRefused) {
  const fs::path csv = write("table.csv", "a,b\n1,2\n");
  auto copied = gate_soffice_input(csv, copies_.path());
  ASSERT_TRUE(copied) << copied.error();
  EXPECT_TRUE(copied->left_out.empty());
  EXPECT_EQ(tarvo::testing::read_file(copied->path), "a,b\n1,2\n");

  // With p:sld around them the 100,000 groups nest 100,001 deep, the number the message gives.
  std::string groups;
  for (int i = 0; i < 100'000; ++i) groups += "<p:grpSp>";
  for (int i = 0; i < 100'000; ++i) groups += "</p:grpSp>";
  const fs::path deck = write("deep.pptx", extract::testing::build_zip(
                                               {{"ppt/slides/slide1.xml", "<p:sld xmlns:p=\"p\">" + groups + "</p:sld>"}}));
  auto refused = gate_soffice_input(deck, copies_.path());
  ASSERT_FALSE(refused);
  // No name was passed, so the message falls back on the file's own.
  EXPECT_EQ(refused.error(),
            "LibreOffice was not given deep.pptx: its part ppt/slides/slide1.xml nests elements 100001 deep, past 512, "
            "the deepest a document is opened with.");
  EXPECT_FALSE(fs::exists(copies_.path() / "deep.pptx"));
}

}  // namespace
}  // namespace tarvo::documents
