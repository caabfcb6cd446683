/*
 * Feeds built zip packages and literal XML through the steps a document reader takes: opening the
 * package, reading one part, parsing it, then walking its elements and attributes. Failure and
 * absence stay apart: a refused part is an error, while a part that is not there is a success
 * holding nothing. Tables pair inputs with their outcomes, so a new edge case is usually one more
 * row. The memory check runs in a child process, where growth can be measured apart from the other
 * tests.
 */
#include "extract/packages/package_xml.hpp"

#include "extract/tests/zip_builder.hpp"
#include "tests/support/child_program.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <vector>

namespace tarvo::extract {
namespace {

using namespace std::chrono_literals;
using testing::ZipPart;

// The archive is built and opened from bytes in memory, so part lookups need no temporary file.
common::ZipArchive archive_of(const std::vector<ZipPart>& parts) {
  auto archive = common::ZipArchive::open_bytes(testing::build_zip(parts));
  EXPECT_TRUE(archive) << archive.error().message;
  return std::move(*archive);
}

TEST(PackageXml, ReadsAPartByItsExactNameWithinTheSizeLimit) {
  // The limit is inclusive: a part of exactly kMaxXmlPartBytes is read whole, and one byte more is
  // refused.
  const std::string exact(kMaxXmlPartBytes, 'a');
  const auto archive = archive_of({
      {"word/document.xml", "<w:document/>"},
      {"exact.xml", exact},
      {"over.xml", exact + "a"},
      // Claims 1 KiB and inflates past the limit: only the decompression
      // tells, and it stops there.
      ZipPart("liar.xml", "").with_crc32(0).with_claimed_size(1024).with_raw_deflate(
          testing::raw_deflate(std::string(kMaxXmlPartBytes + 4096, ' '))),
      {"latin1.xml", "caf\xE9"},
      ZipPart("locked.xml", "x").with_flags(1),
  });

  // Two checks are needed: the outer value is missing on failure, the inner one when the archive
  // has no such part.
  const auto part = read_package_part(archive, "word/document.xml");
  ASSERT_TRUE(part && *part);
  EXPECT_EQ(**part, "<w:document/>");
  const auto whole = read_package_part(archive, "exact.xml");
  ASSERT_TRUE(whole && *whole) << (whole ? "absent" : whole.error().message());
  EXPECT_EQ((*whole)->size(), kMaxXmlPartBytes);

  // Names compare with case, so Word/document.xml is absent although word/document.xml is there.
  // In latin1.xml the byte E9 would open a three-byte UTF-8 sequence, but nothing follows it.
  const struct {
    std::string name;
    std::optional<std::string> error;  // nothing: absent
  } refusals[] = {
      {"Word/document.xml", std::nullopt},
      {"missing.xml", std::nullopt},
      {"over.xml", "document parse error: over.xml exceeds XML size limit"},
      {"liar.xml", "document parse error: liar.xml exceeds XML size limit"},
      {"latin1.xml", "stream did not contain valid UTF-8"},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.name);
    const auto read = read_package_part(archive, c.name);
    if (!c.error) {
      ASSERT_TRUE(read) << read.error().message();
      EXPECT_FALSE(*read);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().message(), *c.error);
    }
  }
  // Bit 0 of a zip entry's flags marks it as encrypted. The entry exists, so reading it must fail
  // as a zip error and not pass for an absent part.
  const auto locked = read_package_part(archive, "locked.xml");
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().kind, ExtractionError::Kind::Zip);
}

TEST(PackageXml, OpeningAPackageTellsAMissingFileFromADamagedArchive) {
  tarvo::testing::TempDir dir;
  const auto missing = open_package(dir / "missing.docx");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ExtractionError::Kind::Io);
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is opened as a package.
  std::ofstream(dir / "bad.docx") << "not a zip at all";
  const auto damaged = open_package(dir / "bad.docx");
  ASSERT_FALSE(damaged);
  EXPECT_TRUE(damaged.error().message().starts_with("zip error: ")) << damaged.error().message();
}

TEST(PackageXml, RefusesDocumentTypesAndEntitiesItWouldNotExpand) {
  // Character references are checked by value as well as by form. 1114111 is 0x10FFFF, the last
  // code point, so 1114112 is refused. 0x100000041 cut to 32 bits would be 0x41, a plain "A", so
  // the range check must not work on a wrapped number. Inside CDATA the same characters are text
  // and are not checked.
  const struct {
    std::string label;
    std::string text;
    bool parses;
  } cases[] = {
      {"the five predefined entities and character references", "<a>&lt;&gt;&amp;&apos;&quot;&#65;&#x42;</a>", true},
      {"entities inside comments, CDATA and instructions mean nothing",
       "<?x &nbsp;?><a><!-- &nbsp; <!DOCTYPE --><![CDATA[&nbsp;]]></a>", true},
      {"a document type declaration without a subset", "<!DOCTYPE html>\n<html><p>x</p></html>", true},
      {"XHTML's public identifiers",
       "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\" \"http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd\">"
       "<html><p>x</p></html>",
       true},
      {"a bracket inside a quoted identifier", "<!DOCTYPE a SYSTEM \"x[y].dtd\"><a/>", true},
      {"an internal subset declaring nothing", "<!DOCTYPE html []><html/>", false},
      {"a declaration that never ends", "<!DOCTYPE html", false},
      {"a declared entity", "<!DOCTYPE a [<!ENTITY e \"boom\">]><a>&e;</a>", false},
      {"an HTML entity", "<p>a&nbsp;b</p>", false},
      {"a bare ampersand", "<p>fish & chips</p>", false},
      {"ill-formed markup", "<a><b></a>", false},
      {"no element at all", "", false},
      {"references to the last character and inside CDATA", "<a>&#x10FFFF;&#1114111;<![CDATA[&#xD800;]]></a>", true},
      {"a reference to a surrogate", "<a>&#xD800;</a>", false},
      {"a decimal reference in an attribute past U+10FFFF", "<a t=\"&#1114112;\"/>", false},
      {"a reference too large for 32 bits", "<a>&#x100000041;</a>", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto part = parse_xml_part(c.text);
    // A mismatch does not end the loop, so one run reports each wrong row.
    EXPECT_EQ(part.has_value(), c.parses);
    if (!part) {
      EXPECT_EQ(part.error().kind, ExtractionError::Kind::Parse);
      EXPECT_GT(part.error().detail.size(), 0u);
    }
  }
  // The references decode to "<" and "A", while the CDATA section gives "&x" as written.
  const auto decoded = parse_xml_part("<a>&lt;&#65;<![CDATA[&x]]></a>");
  ASSERT_TRUE(decoded);
  EXPECT_EQ(element_text(decoded->root()), "<A&x");
}

TEST(PackageXml, NamesMatchByLocalNameAndTextNodesAreKeptAsWritten) {
  const auto part = parse_xml_part(
      "<w:document xmlns:w=\"urn:w\" xmlns:r=\"urn:r\">"
      "<w:p id=\"plain\" r:id=\"rel\" w:val=\"first\" val=\"second\">"
      "<w:r><w:t> </w:t></w:r><w:r><w:t>Hello</w:t><w:tab/><w:t><![CDATA[World]]></w:t></w:r>"
      "<w:p><w:t>inner</w:t></w:p></w:p></w:document>");
  ASSERT_TRUE(part) << part.error().message();
  const pugi::xml_node paragraph = first_descendant(part->root(), "p");
  ASSERT_TRUE(paragraph);
  EXPECT_TRUE(is_element(paragraph, "p"));
  // Without a prefix in play the first attribute with the local name wins, so w:val beats the
  // later val. The prefixed lookup passes over the plain id and finds r:id.
  EXPECT_EQ(std::string(first_attribute(paragraph, "id").value()), "plain");
  EXPECT_EQ(std::string(first_prefixed_attribute(paragraph, "id").value()), "rel");
  EXPECT_EQ(std::string(first_attribute(paragraph, "val").value()), "first");
  EXPECT_FALSE(first_prefixed_attribute(paragraph, "missing"));
  // The texts join with nothing between them, and the nested paragraph's text is included.
  EXPECT_EQ(element_text(paragraph), " HelloWorldinner");

  std::vector<std::string> texts;
  for_each_descendant(paragraph, [&](const pugi::xml_node& node) {
    if (auto text = first_child_text(node)) texts.emplace_back(*text);
  });
  // A white-space-only run is a text node of its own; the tab has none.
  EXPECT_EQ(texts, (std::vector<std::string>{" ", "Hello", "World", "inner"}));
  // Only direct children count here: the nested p is one, while each t lies a level further down.
  EXPECT_TRUE(first_child_element(paragraph, "p"));
  EXPECT_FALSE(first_child_element(paragraph, "t"));
}

TEST(PackageXml, DeeplyNestedDocumentsAreWalkedWithoutRecursion) {
  // Recursion would need stack frames for each of the 200,000 levels and could exhaust the stack.
  constexpr int kDepth = 200'000;
  std::string text;
  for (int i = 0; i < kDepth; ++i) text += "<d>";
  text += "deep";
  for (int i = 0; i < kDepth; ++i) text += "</d>";
  const auto part = parse_xml_part(text);
  ASSERT_TRUE(part) << part.error().message();
  EXPECT_EQ(element_text(part->root()), "deep");
  std::size_t elements = 0;
  for_each_descendant(part->root(), [&](const pugi::xml_node&) { ++elements; });
  // The walk leaves out the element it starts from, hence one less than the depth.
  EXPECT_EQ(elements, static_cast<std::size_t>(kDepth - 1));
}

TEST(PackageXml, DecimalAttributeValues) {
  // One leading plus is allowed, but no minus, space or fraction. 4294967295 is the largest 32-bit
  // value, so the next number fits only 64 bits, and 18446744073709551616 is 2^64 and fits
  // neither.
  const struct {
    std::string text;
    std::optional<std::uint32_t> u32;
    std::optional<std::uint64_t> u64;
  } cases[] = {
      {"0", 0, 0},
      {"+7", 7, 7},
      {"4294967295", 4294967295u, 4294967295u},
      {"4294967296", std::nullopt, 4294967296u},
      {"18446744073709551616", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"+", std::nullopt, std::nullopt},
      {"-1", std::nullopt, std::nullopt},
      {"++1", std::nullopt, std::nullopt},
      {" 1", std::nullopt, std::nullopt},
      {"1.0", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_decimal_u32(c.text), c.u32) << c.text;
    EXPECT_EQ(parse_decimal_u64(c.text), c.u64) << c.text;
  }
}

TEST(PackageXml, AStructuredPartInflatingFarBeyondItsHeaderFailsWithinBoundedMemory) {
  tarvo::testing::TempDir folder;
  const auto run = tarvo::testing::run_child_program(TARVO_PACKAGE_PEAK_CHILD,
                                                         {folder.path().string(), "structured"}, folder, 300s);
  ASSERT_TRUE(tarvo::testing::exited_cleanly(run)) << run.status << " " << run.output;
  // With exceptions turned off, output that is not JSON gives a discarded value, which fails the
  // object check below.
  const auto report = nlohmann::json::parse(run.output, nullptr, false);
  ASSERT_TRUE(report.is_object()) << run.output;
  EXPECT_EQ(report.value("outcome", ""), "document parse error: word/document.xml exceeds XML size limit") << report;
  // The default is the largest 64-bit number, so a report without the field fails the bound of 200
  // MiB.
  EXPECT_LT(report.value("peak_growth_kib", ~std::uint64_t{0}), std::uint64_t{200} * 1024) << report;
}

}  // namespace
}  // namespace tarvo::extract
