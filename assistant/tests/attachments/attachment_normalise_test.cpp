// The attachment gate: which names, sizes, types and contents are refused
// and with what text, what an accepted file becomes (a GIF becomes a PNG),
// and the box-fitting rule behind thumbnails and model input.

#include "assistant/attachments/attachment_normalise.hpp"

#include "documents/images/image_box_fit.hpp"
#include "documents/images/image_decode.hpp"
#include "documents/images/image_encode.hpp"
#include "documents/images/picture_memory.hpp"
#include "documents/tests/images/costly_pictures.hpp"
#include "documents/tests/images/image_fixtures.hpp"
#include "documents/tests/images/picture_claims.hpp"
#include "extract/tests/zip_builder.hpp"
#include "tests/support/peak_memory.hpp"

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tarvo::assistant {
namespace {

using extract::testing::build_zip;

// Write callback for giflib: UserData is the string handed to EGifOpen. giflib takes a returned
// count other than the requested length as a failed write, so the full length is reported.
int append_gif(GifFileType* gif, const GifByteType* data, int length) {
  static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(data), length);
  return length;
}

// Two frames of `width` x `height`: the first red, the second blue.
std::string two_frame_gif(int width, int height) {
  // GifMakeMapObject accepts only a power of two as the number of colours, hence four entries for
  // two used ones. Index 1 is red and index 2 is blue.
  GifColorType palette[4] = {{0, 0, 0}, {255, 0, 0}, {0, 0, 255}, {0, 0, 0}};
  std::string out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, append_gif, &error);
  ColorMapObject* colours = GifMakeMapObject(4, palette);
  // Selects the GIF89a header; this has to come before the screen descriptor, which is when the
  // header is written.
  EGifSetGifVersion(gif, true);
  EXPECT_EQ(EGifPutScreenDesc(gif, width, height, 2, 0, colours), GIF_OK);
  for (GifPixelType index : {GifPixelType{1}, GifPixelType{2}}) {
    // The null colour map makes each frame use the global palette from the screen descriptor.
    EXPECT_EQ(EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr), GIF_OK);
    std::vector<GifPixelType> row(static_cast<std::size_t>(width), index);
    for (int y = 0; y < height; ++y) EXPECT_EQ(EGifPutLine(gif, row.data(), width), GIF_OK);
  }
  // Closing writes the trailer and frees the GIF handle, so the string is a complete file only
  // from here on. The library made its own copy of the colour map, which leaves this one to be
  // freed separately.
  EXPECT_EQ(EGifCloseFile(gif, &error), GIF_OK);
  GifFreeMapObject(colours);
  return out;
}

// The smallest package these tests need to pass as a DOCX. Under the name .xlsx the same bytes are
// refused, because the parts inside decide the document type.
std::string docx_package() { return build_zip({{"[Content_Types].xml", "<Types/>"}, {"word/document.xml", "<w/>"}}); }

std::string png_of(uint32_t width, uint32_t height) { return documents::testing::write_solid_png(width, height, 0x336699FF); }

// Measures by decoding, so a PNG with a good header but damaged pixel data fails as well. On
// failure it records the error and returns a default size, which lets the caller carry on.
documents::ImageSize png_size(const std::string& png) {
  auto image = documents::decode_rgba_image(png);
  EXPECT_TRUE(image) << image.error();
  return image ? documents::ImageSize{image->width, image->height} : documents::ImageSize{};
}

// Nine hostile files of each kind attached at once (TIFFs and BMPs under
// .png are refused for their content's type; the others are decoded for
// their thumbnails): each is refused for no more than attaching a real
// 1024x1024 PNG costs, and the nine together grow the peak by at most
// 256 MB.
TEST(AttachmentNormaliseTest, HostilePicturesAreRefusedForWhatTheyHold) {
  constexpr std::uint64_t kPeakKib = 256 * 1024;
  const std::string real = png_of(1024, 1024);
  // The time limit is measured on the machine running the test instead of being a fixed number of
  // seconds, so a slow machine moves both sides of the comparison.
  const double reference = documents::testing::fastest_seconds([&] { EXPECT_TRUE(normalize_attachment("real.png", real)); });
  for (const documents::testing::HostileKind& kind : documents::testing::hostile_pictures()) {
    SCOPED_TRACE(kind.kind);
    for (const documents::testing::PictureClaim& file : kind.files) {
      SCOPED_TRACE(file.name);
      const std::string name = "claim." + file.extension;
      std::string outcome;
      const double seconds = documents::testing::fastest_seconds([&] {
        const auto attached = normalize_attachment(name, file.bytes);
        outcome = attached ? "accepted" : attached.error();
      });
      EXPECT_LE(seconds, reference) << outcome << ": " << seconds << " s, a real 1024x1024 PNG " << reference << " s";
      // Files of the "header claims" kind may be accepted; they still have to meet the time and
      // memory limits.
      if (kind.kind != "header claims") {
        EXPECT_NE(outcome, "accepted");
      }
    }
    // The peak is reset after the one-by-one runs above, so that the growth measured next belongs
    // to the simultaneous run. It is counted from the resident size at this moment.
    ASSERT_TRUE(testing::reset_peak());
    const std::uint64_t before = testing::status_kib("VmRSS");
    std::vector<std::thread> attaching;
    for (const documents::testing::PictureClaim& file : kind.files) {
      // Capturing by reference is sound because the reference names an element of kind.files,
      // which outlives the threads: they are joined within this same iteration.
      attaching.emplace_back([&file] { (void)normalize_attachment("claim." + file.extension, file.bytes); });
    }
    for (std::thread& one : attaching) one.join();
    const std::uint64_t growth = testing::peak_growth_kib(before);
    EXPECT_LE(growth, kPeakKib) << growth << " KiB for nine at once";
    // Read after all threads have joined, so any amount left over was not given back by a finished
    // call.
    EXPECT_EQ(documents::picture_memory_in_use(), 0u);
  }
}

// The pictures whose cost is in what their library inflates that an
// attachment may be (an animated WebP, progressive JPEGs): each is accepted
// with its thumbnail or refused for its decoder's reason, within the
// budget, which is whole again afterwards.
TEST(AttachmentNormaliseTest, CostlyPicturesAreDecodedWithinTheBudgetOrRefused) {
  // In KiB: the picture budget converted from bytes, plus 64 MiB for memory used outside that
  // budget.
  constexpr std::uint64_t kPeakKib = documents::kPictureMemoryBudget / 1024 + 64 * 1024;
  for (const documents::testing::CostlyPicture& picture : documents::testing::costly_pictures()) {
    const auto format = documents::detect_image_format(picture.bytes);
    // Other formats are skipped here. The format is taken from the bytes, because the file name
    // below is chosen from it.
    if (format != documents::ImageFormat::kWebp && format != documents::ImageFormat::kJpeg) continue;
    SCOPED_TRACE(picture.name);
    ASSERT_TRUE(testing::reset_peak());
    const std::uint64_t before = testing::status_kib("VmRSS");
    // The extension has to agree with the content; otherwise the file would be refused for the
    // mismatch and the decoder's own reason would not be reached.
    const auto attached =
        normalize_attachment(format == documents::ImageFormat::kWebp ? "picture.webp" : "picture.jpg", picture.bytes);
    EXPECT_LE(testing::peak_growth_kib(before), kPeakKib);
    if (picture.refusal.empty()) {
      EXPECT_TRUE(attached) << attached.error();
    } else {
      ASSERT_FALSE(attached);
      EXPECT_NE(attached.error().find(picture.refusal), std::string::npos) << attached.error();
    }
    // The result is still alive at this point, so this also shows that an accepted attachment
    // holds no share of the budget.
    EXPECT_EQ(documents::picture_memory_in_use(), 0u);
  }
}

TEST(AttachmentNormaliseTest, RefusalsComeInOrderWithTheirTexts) {
  struct Case {
    std::string label;
    std::string name;
    std::string bytes;
    std::string error;
  };
  // In UTF-8 the byte E9 opens a three-byte sequence, and the space after it cannot continue one,
  // so the text is invalid.
  const std::string latin1 = "caf\xE9 cr\xE8me";
  // The first name has 237 + 4 = 241 bytes, one above the longest accepted. The size limit is
  // exclusive: exactly 50,000,000 bytes is refused. The type message puts a dot before the
  // extension, so a name without one ends in a bare dot, and "EXE" is reported in lower case.
  const std::vector<Case> cases = {
      {"241-byte name", std::string(237, 'n') + ".txt", "x", "Invalid attachment filename"},
      {"empty name", "", "x", "Invalid attachment filename"},
      {"tab in the name", "a\tb.txt", "x", "Invalid attachment filename"},
      {"slash", "dir/a.txt", "x", "Invalid attachment filename"},
      {"backslash", "dir\\a.txt", "x", "Invalid attachment filename"},
      {"DEL", "a\x7F.txt", "x", "Invalid attachment filename"},
      {"C1 control U+0085", "a\xC2\x85.txt", "x", "Invalid attachment filename"},
      // The name is checked before the size, the size before the type.
      {"bad name and no bytes", "a/b.exe", "", "Invalid attachment filename"},
      {"no bytes", "a.exe", "", "Each attachment must be nonempty and smaller than 50 MB"},
      {"50,000,000 bytes", "a.txt", std::string(50'000'000, 'a'),
       "Each attachment must be nonempty and smaller than 50 MB"},
      {"no extension", "README", "x", "Unsupported attachment type: ."},
      {"leading dot only", ".env", "x", "Unsupported attachment type: ."},
      {"upper-case EXE", "setup.EXE", "MZ", "Unsupported attachment type: .exe"},
      {"PNG named .jpg", "photo.jpg", png_of(2, 2), "Image content does not match its file extension"},
      {"text named .png", "photo.png", "just text", "Unrecognized image"},
      {"damaged PNG", "photo.png", png_of(2, 2).substr(0, 40), ""},  // checked by prefix below
      {"%PDF without the dash", "a.pdf", "%PDF1.7 rest", "Invalid PDF header"},
      {"four-byte PDF", "a.pdf", "%PDF", "Invalid PDF header"},
      {"DOCX named .xlsx", "sheet.xlsx", docx_package(), "Document content does not match its extension"},
      {"text named .docx", "report.docx", "plain words", "Invalid Office document container"},
      {"Latin-1 text", "notes.txt", latin1, "Text attachments must be UTF-8"},
      {"Latin-1 JSON", "data.json", latin1, "Text attachments must be UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto normalized = normalize_attachment(c.name, c.bytes);
    ASSERT_FALSE(normalized);
    // An empty expected text marks the damaged PNG, whose message ends with the decoder's own
    // wording. The prefix is checked, and that some reason follows it.
    if (c.error.empty()) {
      EXPECT_TRUE(normalized.error().starts_with("Invalid image: ")) << normalized.error();
      EXPECT_GT(normalized.error().size(), std::string("Invalid image: ").size());
    } else {
      EXPECT_EQ(normalized.error(), c.error);
    }
  }
}

TEST(AttachmentNormaliseTest, AcceptedFilesKeepTheirBytesAndGetTheirType) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string mime;
    std::string content_file;
    bool thumbnail;
  };
  // Not valid UTF-8, yet accepted below as .rtf and .doc: the encoding rule for text attachments
  // does not apply to those two.
  const std::string latin1 = "caf\xE9";
  // The first name has 236 + 4 = 240 bytes, the longest accepted. The BOM literal is split in two
  // because the "a" after it is a hex digit and would be read as part of the last escape. The BOM
  // itself must survive, as the bytes are compared whole.
  const std::vector<Case> cases = {
      {std::string(236, 'n') + ".txt", "240 bytes of name", "text/plain", "content.txt", false},
      {"REPORT.PDF", "%PDF-1.7\n", "application/pdf", "content.pdf", false},
      {"notes.md", "# Notes\n", "text/plain", "content.md", false},
      {"bom.csv", "\xEF\xBB\xBF" "a,b\n", "text/csv", "content.csv", false},
      {"rows.tsv", "a\tb\n", "text/tab-separated-values", "content.tsv", false},
      {"old.rtf", latin1, "application/rtf", "content.rtf", false},
      {"old.doc", latin1, "application/msword", "content.doc", false},
      {"report.docx", docx_package(), "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
       "content.docx", false},
      {"pixel.png", png_of(1, 1), "image/png", "content.png", true},
      {"photo.JPEG", documents::testing::write_grey_jpeg(4, 2, std::vector<uint8_t>(8, 90)), "image/jpeg", "content.jpeg", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto normalized = normalize_attachment(c.name, c.bytes);
    ASSERT_TRUE(normalized) << normalized.error();
    EXPECT_EQ(normalized->name, c.name);
    EXPECT_EQ(normalized->bytes, c.bytes);
    EXPECT_EQ(normalized->mime, c.mime);
    EXPECT_EQ(normalized->thumbnail_png.has_value(), c.thumbnail);
    // The stored name keeps the extension's spelling but not its case: "photo.JPEG" gives
    // content.jpeg, not content.jpg.
    EXPECT_EQ(content_file_name(normalized->name), c.content_file);
  }
  // A one-pixel image is enlarged to fill the thumbnail box.
  auto pixel = normalize_attachment("pixel.png", png_of(1, 1));
  ASSERT_TRUE(pixel && pixel->thumbnail_png);
  EXPECT_EQ(png_size(*pixel->thumbnail_png), (documents::ImageSize{256, 256}));
}

TEST(AttachmentNormaliseTest, AnAnimatedGifBecomesAPngOfItsFirstFrame) {
  auto normalized = normalize_attachment("Clip.gif", two_frame_gif(100, 50));
  ASSERT_TRUE(normalized) << normalized.error();
  EXPECT_EQ(normalized->name, "Clip.png");
  EXPECT_EQ(normalized->mime, "image/png");
  EXPECT_EQ(content_file_name(normalized->name), "content.png");
  auto frame = documents::decode_rgba_image(normalized->bytes);
  ASSERT_TRUE(frame) << frame.error();
  ASSERT_EQ((documents::ImageSize{frame->width, frame->height}), (documents::ImageSize{100, 50}));
  // Red and opaque is the first frame; had the second been taken, the pixel would be blue.
  EXPECT_EQ(std::vector<uint8_t>(frame->pixels.begin(), frame->pixels.begin() + 4),
            (std::vector<uint8_t>{255, 0, 0, 255}));
  ASSERT_TRUE(normalized->thumbnail_png);
  // 100 x 50 is scaled by 256 / 100 = 2.56, which gives 256 x 128: the ratio is kept and the box
  // is not padded.
  EXPECT_EQ(png_size(*normalized->thumbnail_png), (documents::ImageSize{256, 128}));
}

TEST(AttachmentNormaliseTest, ExtensionsAndContentFileNames) {
  struct Case {
    std::string name;
    std::string extension;
    std::optional<std::string> content_file;
  };
  // The part after the last dot counts, so "a.tar.GZ" gives "gz", which is an extension but not a
  // type that can be stored. A lone leading dot starts no extension, and the invalid byte FF
  // yields an empty one. The slash in "folder/Deck.PPTX" does not matter here;
  // normalize_attachment is what refuses it.
  const std::vector<Case> cases = {
      {"a.tar.GZ", "gz", std::nullopt},
      {"archive.Tar.Md", "md", "content.md"},
      {"..", "", std::nullopt},
      {".env", "", std::nullopt},
      {"folder/Deck.PPTX", "pptx", "content.pptx"},
      {"name.\xFF", "", std::nullopt},
      {"name.J\xC3\x84", "j\xC3\x84", std::nullopt},  // only ASCII letters are lowered
      {"trailing.", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(attachment_extension(c.name), c.extension);
    auto file = content_file_name(c.name);
    if (c.content_file) {
      EXPECT_EQ(file, *c.content_file);
    } else {
      EXPECT_EQ(file.error(), "Invalid stored attachment type");
    }
  }
}

TEST(ImageBoxFitTest, TheLimitingSideFillsTheBox) {
  struct Case {
    uint32_t width, height, box_width, box_height;
    documents::ImageSize fitted;
  };
  // The smaller of the two scales applies to both sides. For 2049 x 1280 that is 2048 / 2049, and
  // 1280 becomes 1279.4, rounded to 1279. For 1300 x 2048 it is 1280 / 1300, and 2048 becomes
  // 2016.5 just short of the half, so 2016. A scale above 1 is used as well: 100 x 50 grows to 256
  // x 128.
  const Case cases[] = {
      {2049, 1280, 2048, 1280, {2048, 1279}},
      {1300, 2048, 1280, 2048, {1280, 2016}},
      {4000, 4000, 2048, 1280, {1280, 1280}},
      {2048, 1280, 2048, 1280, {2048, 1280}},
      {100, 50, 256, 256, {256, 128}},
      {4000, 3000, 256, 256, {256, 192}},
      {1, 1000, 256, 256, {1, 256}},
      {1, 1, 256, 256, {256, 256}},
      {1, 100000, 256, 256, {1, 256}},  // a side never rounds to 0
      {4, 5, 2, 100, {2, 3}},           // 2.5 rounds away from zero
  };
  for (const Case& c : cases) {
    // The cases have no label, so the trace prints the four input numbers.
    SCOPED_TRACE(::testing::PrintToString(std::vector<uint32_t>{c.width, c.height, c.box_width, c.box_height}));
    EXPECT_EQ(documents::fit_into_box(c.width, c.height, c.box_width, c.box_height), c.fitted);
  }
}

TEST(AttachmentThumbnailTest, FitsTheBoxAsPng) {
  documents::RgbaImage image{.width = 4000, .height = 3000, .pixels = {}};
  // Four bytes per pixel, 48,000,000 in all. The size_t factor comes first so that the whole
  // product is computed in that type and not in 32 bits.
  image.pixels.assign(std::size_t{image.width} * image.height * 4, 200);
  auto png = make_thumbnail_png(image);
  ASSERT_TRUE(png) << png.error();
  // The width limits: 256 / 4000 = 0.064, and 3000 * 0.064 = 192.
  EXPECT_EQ(png_size(*png), (documents::ImageSize{256, 192}));
}

}  // namespace
}  // namespace tarvo::assistant
