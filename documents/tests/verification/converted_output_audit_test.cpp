// LibreOffice's PDFs read back against their documents with the machine's
// LibreOffice and poppler: Word documents of many large photos with their
// captions converted under the run's bounds (every caption in the PDF, or a
// refusal that says what was lost), and PDFs that lost their fonts, words or
// pictures named as such.

#include "documents/verification/converted_output_audit.hpp"
#include "documents/verification/verified_pdf_export.hpp"
#include "documents/verification/word_measure.hpp"

#include "documents/images/image_encode.hpp"
#include "documents/runtime/runtime_locator.hpp"
#include "extract/tests/zip_builder.hpp"
#include "platform/process/child_process.hpp"
#include "tests/support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace tarvo::documents {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Converts generated Word documents to PDF with the installed LibreOffice and checks what the
// audit says of the result. photo_docx builds a package from cached noise JPEGs and captions, and
// write_photo_docx puts it on disk. One test sends it through export_audited_pdf and accepts a
// full PDF or a refusal; the other gives audit_converted_pdf the same document with a good, a
// fontless and a pictureless PDF. The builder and the checks both take their text from caption(),
// so its wording may change in one place. The fixture skips where the runtime is not available,
// while the word measure table runs without LibreOffice.
constexpr std::uint32_t kPhotoWidth = 4000;
constexpr std::uint32_t kPhotoHeight = 3000;

// Photos of noise, which does not compress, as a camera's does not much;
// each of its own pixels (LibreOffice keeps one copy of equal pictures).
const std::string& noise_photo(int number) {
  // Filled once per process, as 4000 x 3000 x 4 is 48,000,000 bytes to draw; each new photo starts
  // from a copy.
  static const RgbaImage noise = [] {
    RgbaImage image;
    image.width = kPhotoWidth;
    image.height = kPhotoHeight;
    image.pixels.resize(std::size_t{image.width} * image.height * 4);
    // The fixed seed gives the same pixels on each run, so a failure can be repeated with the same
    // pictures.
    std::mt19937 random(7);
    for (std::size_t i = 0; i < image.pixels.size(); ++i) {
      // Every fourth byte is the alpha and stays 255, opaque; the others take the low eight bits
      // of a random number.
      image.pixels[i] = (i % 4 == 3) ? 255 : static_cast<std::uint8_t>(random());
    }
    return image;
  }();
  // Keeps the encoded photos for the whole process, so the documents of 5, 12 and 24 photos reuse
  // the earlier ones. A std::map does not move its entries, so a returned reference stays good
  // when later photos are added.
  static std::map<int, std::string> photos;
  // A number not seen before gets an empty string here, and empty is what marks the photo as still
  // to be encoded.
  auto& photo = photos[number];
  if (photo.empty()) {
    // The band is 64 rows, 4000 x 4 x 64 = 1,024,000 bytes, set to number * 10 cut to a byte:
    // photo 24 gives 240, while 26 would wrap round to 4.
    RgbaImage image = noise;
    // a band of the photo's own shade across the top
    std::fill(image.pixels.begin(), image.pixels.begin() + std::size_t{kPhotoWidth} * 4 * 64,
              static_cast<std::uint8_t>(number * 10));
    photo = encode_jpeg(image, 85).value();
  }
  return photo;
}

// The colon after the number keeps a search for caption 1 from matching caption 12. The text goes
// into the XML unescaped, so it must hold no ampersand or angle bracket.
std::string caption(int number) { return fmt::format("Caption {}: the survey photograph numbered {}", number, number); }

// A Word document of `count` photos, each above its caption.
std::string photo_docx(int count) {
  const std::string word = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
  // Serves twice: as the namespace of the r: prefix and as the stem of the relationship types,
  // with /image or /officeDocument added.
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  std::string body;
  std::string relations;
  std::vector<extract::testing::ZipPart> parts;
  for (int i = 1; i <= count; ++i) {
    // The id rId{i} and the file name photo{i}.jpg must match the r:embed below and the zip part
    // added at the end of the loop. The target has no word/ in front, because it resolves against
    // the folder of document.xml.
    relations += fmt::format(R"(<Relationship Id="rId{}" Type="{}/image" Target="media/photo{}.jpg"/>)", i, rel, i);
    // The extent is in EMU, 914400 to the inch: 5486400 x 4114800 is 6 x 4.5 inches, the same 4:3
    // shape as the pixels. It stands twice, in the inline and in the picture's own transform, and
    // both should change together.
    body += fmt::format(
        R"(<w:p><w:r><w:drawing><wp:inline><wp:extent cx="5486400" cy="4114800"/><wp:docPr id="{0}" name="Photo {0}"/>)"
        R"(<a:graphic><a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/picture"><pic:pic>)"
        R"(<pic:nvPicPr><pic:cNvPr id="{0}" name="photo{0}.jpg"/><pic:cNvPicPr/></pic:nvPicPr>)"
        R"(<pic:blipFill><a:blip r:embed="rId{0}"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill>)"
        R"(<pic:spPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="5486400" cy="4114800"/></a:xfrm>)"
        R"(<a:prstGeom prst="rect"><a:avLst/></a:prstGeom></pic:spPr></pic:pic></a:graphicData></a:graphic>)"
        R"(</wp:inline></w:drawing></w:r></w:p><w:p><w:r><w:t>{1}</w:t></w:r></w:p>)",
        i, caption(i));
    parts.emplace_back(fmt::format("word/media/photo{}.jpg", i), noise_photo(i), false);
  }
  // The defaults give types by extension; document.xml needs its override because the plain xml
  // default does not mark it as the main Word part.
  parts.emplace_back("[Content_Types].xml",
                     R"(<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
                     R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
                     R"(<Default Extension="xml" ContentType="application/xml"/><Default Extension="jpg" ContentType="image/jpeg"/>)"
                     R"(<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>)");
  // This rId1 does not clash with the first photo's rId1, since relationship ids are only unique
  // within one rels part.
  parts.emplace_back("_rels/.rels",
                     fmt::format(R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
                                 R"(<Relationship Id="rId1" Type="{}/officeDocument" Target="word/document.xml"/></Relationships>)",
                                 rel));
  parts.emplace_back("word/_rels/document.xml.rels",
                     R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)" +
                         relations + "</Relationships>");
  parts.emplace_back(
      "word/document.xml",
      fmt::format(R"(<?xml version="1.0"?><w:document xmlns:w="{}" xmlns:r="{}" )"
                  R"(xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing" )"
                  R"(xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" )"
                  R"(xmlns:pic="http://schemas.openxmlformats.org/drawingml/2006/picture"><w:body>{}</w:body></w:document>)",
                  word, rel, body));
  return extract::testing::build_zip(parts);
}

fs::path write_photo_docx(const fs::path& folder, int count) {
  const fs::path path = folder / fmt::format("photos-{}.docx", count);
  // The stream is a temporary, closed and flushed at the end of this statement, so the document is
  // complete on disk before the path is returned.
  std::ofstream(path, std::ios::binary) << photo_docx(count);
  return path;
}

std::string pdffonts(const fs::path& pdf) {
  auto run = platform::run_child_process({"/usr/bin/pdffonts", {pdf.string()}, platform::child_environment({}), 120s});
  // A program that does not start, fails or runs past its 120 seconds gives an empty string, in
  // which the caller's search for an embedded font finds nothing and fails.
  return run && run->succeeded() ? run->stdout_bytes : std::string();
}

// The final dash sends the text to standard output, and UTF-8 lets it be compared byte for byte
// with the captions. A failed run gives an empty string, so the first caption looked for is
// reported missing.
std::string pdftotext(const fs::path& pdf) {
  auto run = platform::run_child_process(
      {"/usr/bin/pdftotext", {"-enc", "UTF-8", pdf.string(), "-"}, platform::child_environment({}), 120s});
  return run && run->succeeded() ? run->stdout_bytes : std::string();
}

// LibreOffice's own PDF of `document`, run bare in a profile of the test's.
fs::path bare_pdf(const fs::path& document, const fs::path& out) {
  fs::create_directories(out);
  // Home and profile both lie under `out`, so the run neither reads nor changes the user's own
  // LibreOffice settings. Each call in this test is given its own folder.
  const fs::path home = out / "home";
  fs::create_directories(home);
  auto run = platform::run_child_process(
      {"/usr/bin/soffice",
       {"-env:UserInstallation=file://" + (out / "profile").string(), "--headless", "--norestore", "--convert-to",
        "pdf", "--outdir", out.string(), document.string()},
       platform::child_environment({{"HOME", home.string()}, {"XDG_RUNTIME_DIR", home.string()}}),
       300s});
  // EXPECT and not ASSERT, because ASSERT can only return from a void function; the path is
  // returned even when the conversion failed.
  EXPECT_TRUE(run && run->succeeded()) << (run ? run->stderr_bytes : run.error());
  // LibreOffice names its output after the input: photos-2.docx becomes photos-2.pdf in the
  // --outdir folder.
  return out / document.filename().replace_extension(".pdf");
}

// A skip raised in SetUp keeps the test body from running. Each test gets a new fixture object and
// with it a new temporary folder.
class ConvertedOutputAudit : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!document_runtime_resolve().available) GTEST_SKIP() << "LibreOffice is not installed";
  }
  tarvo::testing::TempDir dir_;
};

// Every caption of a document of 2 to 24 photos is in the PDF that is
// called converted; a document LibreOffice cannot draw within its bounds is
// refused with what its PDF lost.
TEST_F(ConvertedOutputAudit, PhotoDocumentsKeepEveryCaptionOrAreRefused) {
  for (const int count : {2, 5, 12, 24}) {
    SCOPED_TRACE(fmt::format("{} photos", count));
    const fs::path document = write_photo_docx(dir_.path(), count);
    const fs::path pdf = dir_ / fmt::format("photos-{}.pdf", count);
    auto exported = export_audited_pdf(document, pdf);
    // Either outcome passes, since how many photos fit the bounds depends on the machine. A
    // refusal has to name the document and blame LibreOffice's PDF, so an error of another kind
    // fails here.
    if (!exported) {
      std::printf("%d photos refused: %s\n", count, exported.error().c_str());
      EXPECT_TRUE(exported.error().starts_with(fmt::format("photos-{}.docx was not converted: LibreOffice's PDF", count)))
          << exported.error();
      // A refused PDF must not be left at the destination, where it could be taken for a converted
      // one.
      EXPECT_FALSE(fs::exists(pdf));
      continue;
    }
    std::printf("%d photos converted, %llu bytes\n", count, static_cast<unsigned long long>(*exported));
    const std::string text = pdftotext(pdf);
    // Each caption has to come back whole on one line of the extracted text; one wrapped over two
    // lines would count as missing.
    for (int i = 1; i <= count; ++i) EXPECT_NE(text.find(caption(i)), std::string::npos) << caption(i);
    EXPECT_NE(pdffonts(pdf).find(" yes "), std::string::npos) << "no embedded font";
  }
}

// A PDF whose pages name fonts it does not hold (as a run starved of memory
// writes it), one of another document, and LibreOffice's own good PDF.
TEST_F(ConvertedOutputAudit, NamesTheFontsWordsAndPicturesAPdfLost) {
  const fs::path document = write_photo_docx(dir_.path(), 2);
  const fs::path good = bare_pdf(document, dir_ / "good");
  const fs::path pdftotext_program = "/usr/bin/pdftotext";
  auto clean = audit_converted_pdf(document, good, pdftotext_program, 120s, "photos-2.docx");
  // The untouched PDF must pass first; otherwise the findings below could come from LibreOffice's
  // output and not from the damage done to it.
  ASSERT_TRUE(clean) << clean.error();
  // The streamed message is evaluated only when the check fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(clean->empty()) << clean->front();

  // the same PDF with its pages' fonts taken out of their resources
  const fs::path fontless = dir_ / "fontless.pdf";
  {
    // The block ends the lives of the reader and the writer before the audit opens fontless.pdf.
    QPDF pdf;
    pdf.processFile(good.c_str());
    for (QPDFObjectHandle page : pdf.getAllPages()) {
      QPDFObjectHandle resources = page.getKey("/Resources");
      // Only the font dictionary goes: the page content still names its fonts and the pictures
      // stay. A missing /Resources comes back as null and is skipped, and removing a key that is
      // already gone does nothing.
      if (resources.isDictionary()) resources.removeKey("/Font");
    }
    QPDFWriter writer(pdf, fontless.c_str());
    writer.write();
  }
  auto starved = audit_converted_pdf(document, fontless, pdftotext_program, 120s, "photos-2.docx");
  ASSERT_TRUE(starved) << starved.error();
  // Fonts first, then words, and no picture finding, as the images are still drawn. The assertion
  // also guards the two index accesses below.
  ASSERT_EQ(starved->size(), 2u) << ::testing::PrintToString(*starved);
  EXPECT_EQ((*starved)[0],
            "LibreOffice's PDF of photos-2.docx names fonts it does not hold on 2 of its 2 pages (page 1, 2): "
            "those pages show no text");
  // Ten is what two captions give when their five lettered words are counted (caption, the,
  // survey, photograph, numbered) and the numbers are not.
  EXPECT_TRUE((*starved)[1].starts_with("LibreOffice's PDF of photos-2.docx shows 0 of the document's 10 words"))
      << (*starved)[1];

  // a text-only document's PDF for the photos: their pictures are missing
  const fs::path text_only = dir_ / "captions.docx";
  {
    std::string body;
    for (int i = 1; i <= 2; ++i) body += "<w:p><w:r><w:t>" + caption(i) + "</w:t></w:r></w:p>";
    // The smallest package that serves here: without pictures it needs no document.xml.rels.
    std::ofstream(text_only, std::ios::binary) << extract::testing::build_zip(
        {{"[Content_Types].xml",
          R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="xml" ContentType="application/xml"/>)"
          R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
          R"(<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>)"},
         {"_rels/.rels",
          R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" )"
          R"(Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>)"},
         {"word/document.xml",
          R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)" + body +
              "</w:body></w:document>"}});
  }
  const fs::path pictureless = bare_pdf(text_only, dir_ / "text");
  // The PDF is audited against the photo document, not the one it was made from. The captions are
  // the same, so the words agree and the pictures are the one finding expected.
  auto lost = audit_converted_pdf(document, pictureless, pdftotext_program, 120s, "photos-2.docx");
  ASSERT_TRUE(lost) << lost.error();
  EXPECT_EQ(*lost, std::vector<std::string>{"LibreOffice's PDF of photos-2.docx draws 0 of the document's 2 pictures"});
}

// The word measure: letters and digits of any script, ASCII case folded,
// each word as often as both texts hold it.
TEST(WordMeasure, KeepsEachWordAsOftenAsBothTextsHoldIt) {
  // `words` counts the reference, and `kept` adds up the smaller of the two counts for each word.
  // In the second row item is kept twice, one once and two not at all: 3 of 4, with the bullet and
  // dash not counted.
  const struct Case {
    std::string_view reference;
    std::string_view text;
    std::size_t words;
    std::size_t kept;
    std::string_view missing;
  } cases[] = {
      {"The cat, the HAT.", "the cat\nthe hat", 4, 4, ""},
      {"• item one — item two", "item one item", 4, 3, "two (1)"},
      {"مرحبا بالعالم שלום", "שלום", 3, 1, "بالعالم (1), مرحبا (1)"},
      {"a a a", "a", 3, 1, "a (2)"},
      {"", "anything", 0, 0, ""},
  };
  for (const Case& c : cases) {
    const WordsKept kept = words_kept(word_counts(c.reference), word_counts(c.text));
    EXPECT_EQ(kept.words, c.words) << c.reference;
    EXPECT_EQ(kept.kept, c.kept) << c.reference;
    // The missing words are not listed in reading order: the Arabic row names the reference's
    // second word before its first.
    EXPECT_EQ(kept.missing, c.missing) << c.reference;
  }
}

}  // namespace
}  // namespace tarvo::documents
