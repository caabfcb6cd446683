// Office packages read with their limits, text blocks cut from part XML,
// inspection pages, and exact edits that change only the matched runs'
// bytes, all or nothing.

#include "documents/office_text/office_package.hpp"
#include "documents/office_text/office_text_edit.hpp"
#include "documents/office_text/office_text_inspect.hpp"
#include "documents/office_text/text_blocks.hpp"

#include "common/files/zip.hpp"
#include "common/files/zip_writer.hpp"
#include "documents/files/file_fingerprint.hpp"
#include "extract/tests/zip_builder.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace tarvo::documents {
namespace {

namespace fs = std::filesystem;
using tarvo::testing::TempDir;

constexpr std::string_view kWordHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document xmlns:w=\"http://schemas.openxmlformats.org/"
    "wordprocessingml/2006/main\"><w:body>";
constexpr std::string_view kWordTail = "</w:body></w:document>";

// Puts body markup inside a complete document element with the w namespace declared, so a test
// need write only its paragraphs.
std::string word(std::string_view body) { return std::string(kWordHead) + std::string(body) + std::string(kWordTail); }

// "Q3 results" is split over three runs, one bold, one italic and one plain, so a match for the
// phrase has to cross run borders. "Other" carries xml:space="default", which the edit test
// expects to change once the new text starts with a space.
const std::string kQ3 = word(
    "<w:p><w:r><w:rPr><w:b/></w:rPr><w:t>Q</w:t></w:r><w:r><w:rPr><w:i/></w:rPr><w:t>3 res</w:t></w:r>"
    "<w:r><w:t>ults</w:t></w:r></w:p><w:p><w:r><w:t xml:space=\"default\">Other</w:t></w:r></w:p>");

// Takes a list of pairs rather than a map, so a test can write the same name twice and choose the
// order. The function returns void because ASSERT_TRUE leaves it with a bare return.
void write_package(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& parts) {
  common::ZipWriter writer;
  for (const auto& [name, bytes] : parts) ASSERT_TRUE(writer.add(name, bytes));
  // The temporary stream is closed at the end of this statement, so the archive is complete on
  // disk before a test reads it.
  std::ofstream(path, std::ios::binary) << std::move(writer).finish();
}

// A small package with one editable text part. The styles and the image are there to be counted,
// refused as text or carried over unchanged. The image's first bytes are given with an explicit
// length, followed by 1000 filler bytes.
std::vector<std::pair<std::string, std::string>> docx_parts(const std::string& document) {
  return {{"[Content_Types].xml", "<Types/>"},
          {"word/document.xml", document},
          {"word/styles.xml", "<w:styles/>"},
          {"word/media/image1.png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(1000, '\x01')}};
}

// A failed read is recorded as a test failure and gives an empty list, so the caller's comparison
// still runs.
std::vector<std::string> block_texts(std::string_view xml) {
  auto blocks = read_text_blocks(xml);
  EXPECT_TRUE(blocks) << blocks.error();
  std::vector<std::string> out;
  if (blocks)
    for (const auto& block : *blocks) out.push_back(block.text());
  return out;
}

TEST(OfficeText, BlocksFollowParagraphsSeparatorsAndTextBoxes) {
  auto q3 = read_text_blocks(kQ3);
  ASSERT_TRUE(q3);
  ASSERT_EQ(q3->size(), 2u);
  EXPECT_EQ((*q3)[0].text(), "Q3 results");
  EXPECT_EQ((*q3)[0].runs.size(), 3u);
  // raw_start and raw_end are byte offsets into the XML that was passed in, with the end
  // exclusive. They let an edit replace a run's text in place.
  EXPECT_EQ(kQ3.substr((*q3)[0].runs[1].raw_start, (*q3)[0].runs[1].raw_end - (*q3)[0].runs[1].raw_start), "3 res");

  // A line break ends the block, so one paragraph can give two.
  EXPECT_EQ(block_texts(word("<w:p><w:r><w:t>A</w:t></w:r><w:r><w:br/><w:t>B</w:t></w:r></w:p>")),
            (std::vector<std::string>{"A", "B"}));
  // The text box's paragraph closes before the one around it, so its block comes first. The outer
  // paragraph then carries on, and Hello and World join into one block across the box.
  EXPECT_EQ(block_texts(word("<w:p><w:r><w:t>Hello</w:t></w:r><w:r><w:txbxContent><w:p><w:r><w:t>Box</w:t></w:r>"
                             "</w:p></w:txbxContent></w:r><w:r><w:t>World</w:t></w:r></w:p>")),
            (std::vector<std::string>{"Box", "HelloWorld"}));
  // The tab inside paragraph properties is a setting and splits nothing. Entities are decoded,
  // with &#x42; giving B, while a comment inside the text stays in it literally. The empty
  // paragraph and the text outside a paragraph give no block.
  EXPECT_EQ(block_texts(word("<w:p><w:pPr><w:tab/></w:pPr><w:r><w:t>a &amp; &#x42;<!--c--></w:t></w:r></w:p><w:p/>"
                             "<w:t>outside</w:t>")),
            (std::vector<std::string>{"a & B<!--c-->"}));
  // &nbsp; is an HTML entity that XML doesn't define by itself, and with DTDs refused no document
  // can declare it.
  const std::pair<std::string, std::string> failures[] = {
      {word("<w:p><w:r><w:t><![CDATA[x]]></w:t></w:r></w:p>"), "CDATA text is not supported for exact template editing"},
      {"<!DOCTYPE x><w:p/>", "DTD declarations are not supported"},
      {word("<w:p><w:r><w:t>&nbsp;</w:t></w:r></w:p>"), "Unsupported text encoding in Office XML"},
  };
  for (const auto& [xml, text] : failures) {
    auto blocks = read_text_blocks(xml);
    ASSERT_FALSE(blocks) << xml;
    EXPECT_EQ(blocks.error(), text);
  }
  auto broken = read_text_blocks(word("<w:p><w:r></w:p>"));
  ASSERT_FALSE(broken);
  // Only the prefix is compared, so the detail after it may change freely.
  EXPECT_TRUE(broken.error().starts_with("Invalid Office XML: ")) << broken.error();
}

TEST(OfficeText, PartsAreOrderedBodyAndSlidesFirstThenByNumber) {
  std::vector<std::string> names = {"word/header1.xml", "ppt/slides/slide10.xml", "ppt/slides/slide2.xml",
                                    "word/document.xml", "ppt/slides/slide1.xml"};
  // Sorting by key compares slide numbers as numbers. Plain name order would put slide10 ahead of
  // slide2.
  std::sort(names.begin(), names.end(),
            [](const auto& a, const auto& b) { return office_part_order_key(a) < office_part_order_key(b); });
  EXPECT_EQ(names, (std::vector<std::string>{"word/document.xml", "ppt/slides/slide1.xml", "ppt/slides/slide2.xml",
                                             "ppt/slides/slide10.xml", "word/header1.xml"}));
  // The second element of the key is the slide number. Digits too long to fit give 0 instead of an
  // overflow or a failure.
  EXPECT_EQ(std::get<1>(office_part_order_key("ppt/slides/slide99999999999999999999999.xml")), 0u);
}

TEST(OfficeText, PackagesOutsideTheLimitsAreRefused) {
  TempDir dir;
  {
    std::vector<std::pair<std::string, std::string>> many;
    // The parts are empty and their names differ, so the package is refused for their number
    // alone.
    for (int i = 0; i < 10'001; ++i) many.push_back({"p" + std::to_string(i), ""});
    write_package(dir / "many.docx", many);
    auto read = read_office_package(dir / "many.docx");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "Office package has too many parts");
  }
  // The names cover a climb out of the root, an absolute path, a drive prefix, an embedded null
  // and a backslash. The name with the null needs its length given, or the string would end after
  // the a.
  const std::string unsafe[] = {"../x.xml", "/x", "C:x", "a/../../x.xml", std::string("a\0b", 3), "..\\x"};
  for (const std::string& name : unsafe) {
    write_package(dir / "bad.docx", {{"[Content_Types].xml", ""}, {name, "x"}});
    auto read = read_office_package(dir / "bad.docx");
    ASSERT_FALSE(read) << name;
    EXPECT_EQ(read.error(), "Unsafe or duplicate Office package part");
  }
  write_package(dir / "dup.docx", {{"a.xml", "1"}, {"a.xml", "2"}});
  EXPECT_EQ(read_office_package(dir / "dup.docx").error(), "Unsafe or duplicate Office package part");
  // A .. is accepted as long as the path stays inside the package. a/../x.xml ends at the root,
  // whereas a/../../x.xml above climbs past it.
  write_package(dir / "ok.docx", {{"a/../x.xml", "1"}, {"./y.xml", "2"}});
  EXPECT_TRUE(read_office_package(dir / "ok.docx"));

  // An entry that claims 1 KB and inflates past 128 MiB is stopped there.
  std::string bomb_data;
  {
    // One compressed MiB is repeated 129 times, which inflates to 129 MiB, just past the limit,
    // without the test ever holding that much plain text.
    const std::string chunk = extract::testing::raw_deflate(std::string(1 << 20, 'a'), false);
    for (int i = 0; i < 129; ++i) bomb_data += chunk;
    bomb_data += extract::testing::deflate_end();
  }
  // The claimed size of 1024 would pass a check on declared sizes, so the refusal has to come from
  // counting the bytes as they inflate.
  std::ofstream(dir / "bomb.docx", std::ios::binary) << extract::testing::build_zip(
      {extract::testing::ZipPart("word/document.xml", "").with_raw_deflate(bomb_data).with_claimed_size(1024)});
  auto bomb = read_office_package(dir / "bomb.docx");
  ASSERT_FALSE(bomb);
  EXPECT_EQ(bomb.error(), "Expanded Office part is too large");
}

// A reader that keeps only some parts still checks every entry: a fault in
// a part it leaves out refuses the package as a whole read does.
TEST(OfficeText, APartialReadChecksThePartsItLeavesOut) {
  TempDir dir;
  // Chooses the parts whose bytes are kept. It has no say in which entries are checked.
  const auto slides_only = [](std::string_view name) { return name.starts_with("ppt/slides/"); };
  write_package(dir / "ok.pptx", {{"ppt/media/a.jpg", "photo"}, {"ppt/slides/slide1.xml", "<p/>"}});
  auto kept = read_office_package(dir / "ok.pptx", slides_only);
  ASSERT_TRUE(kept) << kept.error();
  // The photo is absent from the result, which holds just the chosen part's name and bytes.
  EXPECT_EQ(*kept, (OfficePackage{{"ppt/slides/slide1.xml", "<p/>"}}));

  struct Case {
    const char* name;
    std::string archive;
    std::string_view error;
  };
  // In each case the fault lies in a part the filter drops, while the slide itself is fine. In the
  // last one the photo claims the entire byte limit and the slide adds its four bytes, so the
  // declared total goes over although the photo isn't kept.
  const Case cases[] = {
      {"a duplicate left out",
       extract::testing::build_zip({{"ppt/media/a.jpg", "1"}, {"ppt/media/a.jpg", "2"}, {"ppt/slides/slide1.xml", ""}}),
       "Unsafe or duplicate Office package part"},
      {"an unsafe name left out",
       extract::testing::build_zip({{"../a.jpg", "1"}, {"ppt/slides/slide1.xml", ""}}),
       "Unsafe or duplicate Office package part"},
      {"declared sizes past the limit",
       extract::testing::build_zip({extract::testing::ZipPart("ppt/media/a.jpg", "x").with_claimed_size(kOfficePackageByteLimit),
                                    {"ppt/slides/slide1.xml", "<p/>"}}),
       "Office package exceeds 128 MiB expanded"},
  };
  for (const Case& c : cases) {
    std::ofstream(dir / "bad.pptx", std::ios::binary | std::ios::trunc) << c.archive;
    auto read = read_office_package(dir / "bad.pptx", slides_only);
    ASSERT_FALSE(read) << c.name;
    EXPECT_EQ(read.error(), c.error) << c.name;
  }
}

TEST(OfficeText, RewriteRefusesAChangedSourceAndLeavesTheDestination) {
  TempDir dir;
  write_package(dir / "a.docx", docx_parts(kQ3));
  std::ofstream(dir / "out.docx") << "old";
  // Both fingerprints are taken before the source changes. The rewrite compares them with the
  // files as it finds them.
  auto before = file_content_fingerprint(dir / "a.docx");
  auto out_before = file_content_fingerprint(dir / "out.docx");
  auto package = read_office_package(dir / "a.docx");
  ASSERT_TRUE(before && out_before && package);
  // One appended byte is enough to make the source differ from its fingerprint. The package read
  // earlier stays in memory and is used again below.
  std::ofstream(dir / "a.docx", std::ios::app) << "x";
  auto written = rewrite_office_package(dir / "a.docx", dir / "out.docx", true, *before, *out_before, *package);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), kPackageChanged);
  // Overwriting was allowed and the destination itself had not changed, yet its old content must
  // survive, because the source check failed.
  std::ifstream out(dir / "out.docx");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(out), {}), "old");

  auto fresh = file_content_fingerprint(dir / "a.docx");
  // With a fresh fingerprint the same package is written. nullopt stands for a destination that
  // isn't there yet, and its folder new is created on the way.
  auto appeared = rewrite_office_package(dir / "a.docx", dir / "new" / "b.docx", false, *fresh, std::nullopt, *package);
  ASSERT_TRUE(appeared) << appeared.error();
  auto archive = common::ZipArchive::open_file(dir / "new" / "b.docx");
  ASSERT_TRUE(archive);
  std::vector<std::string> names;
  for (const auto& entry : archive->entries()) {
    names.push_back(entry.name);
    EXPECT_EQ(entry.method, common::ZipArchive::kDeflate);
  }
  // Parts come out sorted by name whatever order they went in. docx_parts lists the styles before
  // the image, but word/media sorts ahead of word/styles.
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
}

TEST(OfficeText, InspectionListsPagesOfExactBlocks) {
  TempDir dir;
  std::string body;
  // 45 blocks fill one page of 40 and leave 5 for a second.
  for (int i = 1; i <= 45; ++i) body += "<w:p><w:r><w:t>block " + std::to_string(i) + "</w:t></w:r></w:p>";
  // The upper-case extension is deliberate: it must still be recognised, and is reported as docx.
  write_package(dir / "REPORT.DOCX", docx_parts(word(body)));
  auto first = office_text_inspect(dir / "REPORT.DOCX", std::nullopt, 0, 40);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ((*first)["format"], "docx");
  EXPECT_EQ((*first)["total_text_blocks"], 45);
  EXPECT_EQ((*first)["blocks"].size(), 40u);
  // This is the offset to pass for the next page, as the second call below does.
  EXPECT_EQ((*first)["next_offset"], 40);
  EXPECT_EQ((*first)["inventory"]["media_parts"], 1);
  auto last = office_text_inspect(dir / "REPORT.DOCX", std::string("word/document.xml"), 40, 40);
  ASSERT_TRUE(last);
  EXPECT_EQ((*last)["blocks"].size(), 5u);
  EXPECT_EQ((*last)["blocks"][0]["text"], "block 41");
  // Offsets start at 0 and block numbers at 1, so the block at offset 40 is number 41.
  EXPECT_EQ((*last)["blocks"][0]["text_block"], 41);
  // A null next_offset marks the last page.
  EXPECT_TRUE((*last)["next_offset"].is_null());

  write_package(dir / "q.docx", docx_parts(kQ3));
  auto q3 = office_text_inspect(dir / "q.docx", std::nullopt, 0, 40);
  ASSERT_TRUE(q3);
  EXPECT_EQ((*q3)["blocks"][0]["text"], "Q3 results");
  EXPECT_EQ((*q3)["blocks"][0]["formatting_runs"], 3);

  std::ofstream(dir / "notes.txt") << "x";
  write_package(dir / "cdata.docx", docx_parts(word("<w:p><w:r><w:t><![CDATA[x]]></w:t></w:r></w:p>")));
  // The limits 0 and 101 sit just outside the accepted range. A file named just .docx has no
  // extension by std::filesystem's rules, so it is refused like notes.txt. word/styles.xml does
  // exist in the package, but it isn't one of the parts offered as text.
  const std::tuple<fs::path, std::optional<std::string>, std::uint64_t, std::string> failures[] = {
      {dir / "q.docx", std::nullopt, 101, "Inspection limit must be 1..100 text blocks"},
      {dir / "q.docx", std::nullopt, 0, "Inspection limit must be 1..100 text blocks"},
      {dir / "notes.txt", std::nullopt, 40, "Template inspection supports .docx and .pptx; use read_file for other formats"},
      {dir / ".docx", std::nullopt, 40, "Template inspection supports .docx and .pptx; use read_file for other formats"},
      {dir / "q.docx", std::string("word/styles.xml"), 40, "Requested part is not an existing supported text part"},
      {dir / "cdata.docx", std::nullopt, 40, "CDATA text is not supported for exact template editing"},
  };
  for (const auto& [path, part, limit, text] : failures) {
    auto inspected = office_text_inspect(path, part, 0, limit);
    ASSERT_FALSE(inspected) << path;
    EXPECT_EQ(inspected.error(), text);
  }
}

TEST(OfficeText, SlidesAreInspectedInSlideNumberOrder) {
  TempDir dir;
  std::vector<std::pair<std::string, std::string>> parts = {{"[Content_Types].xml", "<Types/>"}};
  // Slide numbers must reach two digits for number order and name order to differ.
  for (int i = 1; i <= 12; ++i) {
    parts.push_back({"ppt/slides/slide" + std::to_string(i) + ".xml",
                     "<p:sld><a:p><a:r><a:t>slide " + std::to_string(i) + "</a:t></a:r></a:p></p:sld>"});
  }
  // The notes part has to come after the slides, although notesSlides sorts before slides by name.
  parts.push_back({"ppt/notesSlides/notesSlide1.xml", "<p:notes><a:p><a:r><a:t>note</a:t></a:r></a:p></p:notes>"});
  write_package(dir / "deck.pptx", parts);
  auto inspected = office_text_inspect(dir / "deck.pptx", std::nullopt, 0, 100);
  ASSERT_TRUE(inspected) << inspected.error();
  std::vector<std::string> order;
  for (const auto& block : (*inspected)["blocks"]) order.push_back(block["text"]);
  // By name, slide 10 would stand in this place.
  EXPECT_EQ(order[1], "slide 2");
  EXPECT_EQ(order[9], "slide 10");
  EXPECT_EQ(order.back(), "note");
  // The notes slide isn't counted as a slide.
  EXPECT_EQ((*inspected)["inventory"]["slides"], 12);
}

// A package that can't be opened, a missing part and a failed read all come back as an empty
// string.
std::string entry_bytes(const fs::path& path, std::string_view name) {
  auto archive = common::ZipArchive::open_file(path);
  if (!archive) return {};
  auto index = archive->find(name);
  return index ? archive->read_entry(*index, 1 << 24).value_or("") : std::string();
}

TEST(OfficeText, EditsReplaceExactTextAndKeepEveryOtherPart) {
  TempDir dir;
  write_package(dir / "q.docx", docx_parts(kQ3));
  // Each Replacement gives the text to find, the new text, the number of matches expected and, if
  // wanted, the one part to search. The false means that an existing destination may not be
  // overwritten.
  auto edited = office_text_edit(dir / "q.docx", dir / "q-new.docx", false,
                                 {Replacement{"Q3 results", "Q4 outlook", 1, std::nullopt},
                                  Replacement{"Other", " R&D <2025>", 1, std::nullopt}});
  ASSERT_TRUE(edited) << edited.error();
  // The counts stand in the order of the replacements, one for each.
  EXPECT_EQ((*edited)["replacements"], nlohmann::json::array({1, 1}));
  EXPECT_EQ((*edited)["modified_parts"], nlohmann::json::array({"word/document.xml"}));
  const std::string document = entry_bytes(dir / "q-new.docx", "word/document.xml");
  // The new text goes into the first matched run and takes on its bold. The other two runs keep
  // their markup around an empty text element. The leading space in the second replacement turns
  // xml:space from default to preserve, since XML readers may otherwise trim it, and &, < and >
  // are escaped.
  EXPECT_EQ(document, word("<w:p><w:r><w:rPr><w:b/></w:rPr><w:t>Q4 outlook</w:t></w:r><w:r><w:rPr><w:i/></w:rPr>"
                           "<w:t></w:t></w:r><w:r><w:t></w:t></w:r></w:p><w:p><w:r><w:t xml:space=\"preserve\"> "
                           "R&amp;D &lt;2025&gt;</w:t></w:r></w:p>"));
  for (const char* other : {"[Content_Types].xml", "word/styles.xml", "word/media/image1.png"})
    EXPECT_EQ(entry_bytes(dir / "q-new.docx", other), entry_bytes(dir / "q.docx", other)) << other;
  // The key is present only when characters were dropped, so callers must test for it before
  // reading it.
  EXPECT_FALSE(edited->contains("unsupported_characters"));

  // The noncharacters XML cannot hold are left out, and the result says so.
  auto noncharacters = office_text_edit(dir / "q.docx", dir / "q-nc.docx", false,
                                        {Replacement{"Q3 results", "Q4\xEF\xBF\xBE outlook\xEF\xBF\xBF", 1, std::nullopt}});
  ASSERT_TRUE(noncharacters) << noncharacters.error();
  // EF BF BE and EF BF BF are the UTF-8 forms of U+FFFE and U+FFFF. Both go, and the text around
  // them closes up.
  EXPECT_NE(entry_bytes(dir / "q-nc.docx", "word/document.xml").find("<w:t>Q4 outlook</w:t>"), std::string::npos);
  EXPECT_EQ((*noncharacters)["unsupported_characters"],
            nlohmann::json::array({"2 characters that XML documents cannot hold (U+FFFE, U+FFFF) were dropped"}));

  struct Failure {
    std::vector<Replacement> replacements;
    std::string text;
  };
  // A count that differs from the expected one refuses the edit, whether it is too low or zero.
  // Naming word/styles.xml here ends in zero matches, while inspection refuses the same part by
  // name.
  const Failure failures[] = {
      {{Replacement{"Q3 results", "x", 2, std::nullopt}},
       "Exact text replacement matched 1 occurrences, expected 2; no document was written. Inspect the source and use "
       "part to narrow the selection"},
      {{Replacement{"Q3", "a\x0b", 1, std::nullopt}}, "Replacement includes unsupported XML control characters"},
      {{Replacement{"Q3", "a\nb", 1, std::nullopt}},
       "Use nonempty from, positive expected_occurrences, and single-paragraph to text (no tabs/newlines); preserve "
       "semantic paragraphs and tables"},
      {{}, "Supply 1..100 exact text replacements"},
      {{Replacement{"Other", "x", 1, std::string("word/styles.xml")}},
       "Exact text replacement matched 0 occurrences, expected 1; no document was written. Inspect the source and use "
       "part to narrow the selection"},
  };
  for (const auto& [replacements, text] : failures) {
    auto refused = office_text_edit(dir / "q.docx", dir / "none.docx", false, replacements);
    ASSERT_FALSE(refused) << text;
    EXPECT_EQ(refused.error(), text);
    // A refused edit must not leave even an empty destination behind.
    EXPECT_FALSE(fs::exists(dir / "none.docx"));
  }
  EXPECT_EQ(office_text_edit(dir / "q.docx", dir / "q.pdf", false, {Replacement{"Q3", "x", 1, std::nullopt}}).error(),
            "Text-preserving edits require matching .docx or .pptx source and destination; this is not a converter or "
            "a spreadsheet editor");
  // Source and destination may be the same file, but that still counts as an existing target and
  // needs the overwrite flag, as the next call shows.
  EXPECT_EQ(office_text_edit(dir / "q.docx", dir / "q.docx", false, {Replacement{"Q3", "x", 1, std::nullopt}}).error(),
            kRevisionTargetExists);
  auto in_place = office_text_edit(dir / "q.docx", dir / "q.docx", true, {Replacement{"Other", "Else", 1, std::nullopt}});
  ASSERT_TRUE(in_place) << in_place.error();

  auto parts = docx_parts(kQ3);
  // Changing a signed package would invalidate its signature, so a part under _xmlsignatures is
  // enough to have the edit refused.
  parts.push_back({"_xmlsignatures/sig1.xml", "<Signature/>"});
  write_package(dir / "signed.docx", parts);
  EXPECT_EQ(office_text_edit(dir / "signed.docx", dir / "s2.docx", false, {Replacement{"Q3", "x", 1, std::nullopt}})
                .error(),
            kSignedPackage);
}

TEST(OfficeText, MatchesNeverSpanBlocksAndCountWithoutOverlap) {
  const std::string xml = word("<w:p><w:r><w:t>aaaa</w:t></w:r></w:p><w:p><w:r><w:t>aaa</w:t></w:r><w:r><w:tab/>"
                               "<w:t>b</w:t></w:r></w:p>");
  auto aa = replace_exact_text(xml, "aa", "c");
  ASSERT_TRUE(aa);
  // The four letters of the first block hold two matches and the three of the second hold one,
  // which makes 3. Counting overlaps would give 3 + 2 = 5.
  EXPECT_EQ(aa->count, 3u);
  auto split = replace_exact_text(xml, "ab", "c");
  ASSERT_TRUE(split);
  // The tab ends the block after aaa, so the a before it and the b after it never meet in one
  // block.
  EXPECT_EQ(split->count, 0u);
  // With no match the XML comes back byte for byte.
  EXPECT_EQ(split->xml, xml);
}

}  // namespace
}  // namespace tarvo::documents
