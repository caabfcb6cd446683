// The package audit over small packages the test builds: the findings of
// each structural fault, the errors that stop the audit, and how targets
// resolve.

#include "documents/verification/package_audit.hpp"

#include "extract/tests/zip_builder.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace tarvo::documents {
namespace {

namespace fs = std::filesystem;
using extract::testing::ZipPart;
using Findings = std::vector<std::string>;

// Writes small Office packages to disk and compares what audit_office_package returns with exact
// lists. Two outcomes are kept apart: findings are faults in a package that could be audited,
// while an error means the audit stopped. So the tables first assert that there is a value and
// only then compare the findings, in order. rels and rel write the relationship XML, and audit
// joins building, saving and auditing. The rule for resolving targets is also tested alone,
// through resolve_part_target.
const char* const kTypes = "[Content_Types].xml";
// This part belongs to word/document.xml, so relative targets in it start from word/.
const char* const kDocRels = "word/_rels/document.xml.rels";

// The body is put in as it is; callers pass whole elements, or several joined, as the duplicate
// ids case does.
std::string rels(const std::string& body) {
  return R"(<?xml version="1.0"?><Relationships xmlns="r">)" + body + "</Relationships>";
}

// `extra` follows straight after the closing quote of Target, so it has to bring its own leading
// space, as in the TargetMode cases.
std::string rel(const std::string& id, const std::string& target, const std::string& extra = "") {
  return "<Relationship Id=\"" + id + "\" Target=\"" + target + "\"" + extra + "/>";
}

// Each call writes the same p.docx, so a second call in one folder replaces the first package. The
// temporary stream is closed before the audit opens the file.
tl::expected<Findings, std::string> audit(const testing::TempDir& dir, std::vector<ZipPart> parts) {
  std::ofstream(dir / "p.docx", std::ios::binary) << extract::testing::build_zip(parts);
  return audit_office_package(dir / "p.docx");
}

TEST(PackageAudit, ReportsEachStructuralFault) {
  struct Case {
    const char* name;
    std::vector<ZipPart> parts;
    Findings findings;
  };
  // The w prefix is not declared, yet the sound case expects no finding: the audit asks for
  // matching tags, not for declared namespaces.
  const std::string doc = "<w:document><w:body/></w:document>";
  std::vector<Case> cases = {
      {"sound", {{kTypes, "<Types/>"}, {"word/document.xml", doc}, {kDocRels, rels(rel("rId1", "media/a.png"))},
                 {"word/media/a.png", "\x89PNG not xml"}}, {}},
      {"no content types", {{"word/document.xml", doc}}, {"missing OOXML content types"}},
      {"duplicate ids", {{kTypes, "<Types/>"}, {"word/a.xml", ""},
                         {kDocRels, rels(rel("rId1", "a.xml") + rel("rId1", "a.xml") + rel("rId1", "a.xml"))}},
       {"duplicate relationship rId1 in word/_rels/document.xml.rels",
        "duplicate relationship rId1 in word/_rels/document.xml.rels"}},
      {"the same id in two parts", {{kTypes, "<Types/>"}, {"word/a.xml", ""}, {kDocRels, rels(rel("rId1", "a.xml"))},
                                    {"_rels/.rels", rels(rel("rId1", "/word/a.xml"))}}, {}},
      {"missing and external targets", {{kTypes, "<Types/>"},
        {kDocRels, rels(rel("rId1", "https://x.test/", " TargetMode=\"External\"") +
                        rel("rId2", "https://x.test/", " TargetMode=\"external\"") + rel("rId3", "my%20file.xml") +
                        rel("rId4", ""))},
        {"word/my file.xml", ""}},
       {"missing relationship target word/https:/x.test in word/_rels/document.xml.rels",
        "missing relationship target word/my%20file.xml in word/_rels/document.xml.rels",
        "missing relationship target word in word/_rels/document.xml.rels"}},
      {"a prefixed relationship element", {{kTypes, "<Types/>"},
        {"ppt/slides/_rels/slide1.xml.rels", "<r:Rels><r:Relationship Id=\"a\" Target=\"../x.xml\"/></r:Rels>"}},
       {"missing relationship target ppt/x.xml in ppt/slides/_rels/slide1.xml.rels"}},
      {"malformed part, then the next", {{kTypes, "<Types/>"}, {"word/document.xml", "<w:p><w:r></w:p>"},
                                         {"word/UPPER.XML", "<not"}, {"word/styles.xml", "<s>"}},
       {"malformed XML word/document.xml: expected </w:r>, found </w:p>",
        "malformed XML word/styles.xml: unexpected end of document: s is not closed"}},
      {"characters XML cannot hold, raw and as references", {{kTypes, "<Types/>"},
        {"word/document.xml", "<w:t>Dear\x01 you</w:t>"}, {"word/footer1.xml", "<w:t>a&#x1F;b</w:t>"},
        {"word/header1.xml", "<w:t>a&#11;b</w:t>"}, {"word/styles.xml", "<w:t>&#9;&#x10FFFF;&#13;</w:t>"}},
       {"malformed XML word/document.xml: character U+0001 is not allowed in XML",
        "malformed XML word/footer1.xml: character U+001F is not allowed in XML",
        "malformed XML word/header1.xml: character U+000B is not allowed in XML"}},
      {"a rels part that breaks half-way", {{kTypes, "<Types/>"},
        {kDocRels, "<Relationships>" + rel("rId1", "gone.xml") + "</Wrong>" + rel("rId2", "gone2.xml")}},
       {"missing relationship target word/gone.xml in word/_rels/document.xml.rels",
        "malformed XML word/_rels/document.xml.rels: expected </Relationships>, found </Wrong>"}},
  };
  // In the last row the relationship read before the break is still checked and reported ahead of
  // the malformed part, while rId2 after the break is not reached.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, so that no package from the case before can be read.
    testing::TempDir dir;
    auto findings = audit(dir, c.parts);
    ASSERT_TRUE(findings) << findings.error();
    EXPECT_EQ(*findings, c.findings);
  }
}

TEST(PackageAudit, PartSizesAreCountedWhileInflating) {
  testing::TempDir dir;
  // The tags take 3 + 4 = 7 bytes, so the part comes out at exactly the limit, which is still
  // accepted; the next package adds a single space to go past it.
  const std::string big = "<a>" + std::string(kAuditPartLimit - 7, ' ') + "</a>";
  ASSERT_EQ(big.size(), kAuditPartLimit);
  auto at_limit = audit(dir, {{kTypes, "<Types/>"}, {"word/document.xml", big}});
  ASSERT_TRUE(at_limit) << at_limit.error();
  EXPECT_TRUE(at_limit->empty());
  // The header claims a small part; the inflated bytes decide.
  auto over = audit(dir, {{kTypes, "<Types/>"},
                          ZipPart("word/document.xml", big + " ").with_claimed_size(10)});
  ASSERT_TRUE(over) << over.error();
  // The message gives no size here, as the header's claim of 10 bytes disagrees with what was
  // inflated.
  EXPECT_EQ(*over, Findings{"XML part too large to audit: word/document.xml inflates past 16 MiB, the most an XML "
                            "part is audited within"});
  // A header that tells the truth gives the part's size.
  auto told = audit(dir, {{kTypes, "<Types/>"}, {"word/document.xml", big + std::string(3 << 19, ' ')}});
  ASSERT_TRUE(told) << told.error();
  // 3 << 19 is 1,572,864 bytes or 1.5 MiB, which on top of the 16 MiB part makes the 17.5 MiB
  // named.
  EXPECT_EQ(*told, Findings{"XML part too large to audit: word/document.xml inflates past 16 MiB, the most an XML "
                            "part is audited within (it holds 17.5 MiB)"});
}

TEST(PackageAudit, ErrorsStopTheAudit) {
  testing::TempDir dir;
  EXPECT_EQ(audit_office_package(dir / "missing.docx").error(), "No such file or directory (os error 2)");
  std::ofstream(dir / "text.docx") << "not a zip";
  EXPECT_TRUE(audit_office_package(dir / "text.docx").error().starts_with("invalid Office ZIP: "));
  // UTF-16 text with its byte order mark. The length of 10 is given because the string would
  // otherwise end at the first zero byte.
  EXPECT_EQ(audit(dir, {{"word/document.xml", std::string("\xff\xfe<\0a\0/\0>\0", 10)}}).error(),
            "stream did not contain valid UTF-8");
  // Unlike the mismatched tags in the table, a bad attribute in a rels part, here an unquoted
  // value and then an undefined entity, is an error and ends the audit.
  EXPECT_FALSE(audit(dir, {{kDocRels, "<Relationships><Relationship Id=rId1/></Relationships>"}}));
  EXPECT_FALSE(audit(dir, {{kDocRels, "<Relationships><Relationship Id=\"&bad;\"/></Relationships>"}}));
}

TEST(PackageAudit, TargetsResolveAgainstTheirFolder) {
  struct Case {
    const char* folder;
    const char* target;
    const char* expected;
  };
  const Case cases[] = {
      {"word", "media/image1.png", "word/media/image1.png"},
      {"ppt/slides", "../slideLayouts/slideLayout1.xml", "ppt/slideLayouts/slideLayout1.xml"},
      {"word", "/customXml/item1.xml", "customXml/item1.xml"},
      {"", "word/document.xml", "word/document.xml"},
      {"", "../../x.xml", "x.xml"},
      {"word", "./a//b/", "word/a/b"},
  };
  for (const Case& c : cases) EXPECT_EQ(resolve_part_target(c.folder, c.target), c.expected) << c.target;
}

}  // namespace
}  // namespace tarvo::documents
