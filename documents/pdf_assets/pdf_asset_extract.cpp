// Pictures out of PDF reports; see pdf_asset_extract.hpp.

#include "documents/pdf_assets/pdf_asset_extract.hpp"

#include "common/files/regular_file.hpp"
#include "documents/image_assets/image_asset.hpp"
#include "documents/image_assets/png_samples.hpp"
#include "documents/image_assets/source_image.hpp"
#include "documents/images/image_box_fit.hpp"
#include "documents/images/image_encode.hpp"
#include "documents/images/image_scale.hpp"
#include "documents/pdf_assets/pdf_page_images.hpp"
#include "documents/records/record_checks.hpp"
#include "documents/verification/pdf_rasteriser.hpp"
#include "documents/writers/file_via_temp.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <limits>

namespace tarvo::documents {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Dark background of the contact sheet's cells.
constexpr std::uint8_t kSheetBackground[3] = {32, 34, 38};
// The thumbnail box is 8 pixels smaller than a cell in both directions, which leaves at least 4
// pixels of background on each side. It must not outgrow the cell, because the centring in
// contact_sheet subtracts unsigned numbers.
constexpr std::uint32_t kSheetThumbWidth = 352;
constexpr std::uint32_t kSheetThumbHeight = 262;
// In pixels as the image dictionary declares them, not as drawn on the page.
constexpr std::int64_t kMinUsableSide = 32;

struct Picture {
  std::string png;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Only a regular file is read, and not through a link: a folder, a FIFO or
// a device named like a report is refused before anything blocks.
tl::expected<std::string, std::string> read_pdf_bytes(const fs::path& source) {
  auto file = common::OpenRegularFile::open_no_follow(source);
  if (!file) {
    // No system error code, a link (ELOOP) or a folder (EISDIR) means that the path is the wrong
    // kind of thing, so the user is asked for a PDF file. Other failures keep their own message.
    if (file.error().os_error == 0 || file.error().os_error == ELOOP || file.error().os_error == EISDIR) return tl::unexpected(std::string(kSelectPdfFile));
    return tl::unexpected(file.error().message);
  }
  // Asking for one byte beyond the limit tells a file of exactly the maximum size from a longer
  // one, which comes back with 20,971,521 bytes and is refused below.
  auto bytes = file->read_up_to(kMaxPdfReportBytes + 1);
  if (!bytes) return tl::unexpected(bytes.error().message);
  if (bytes->size() < 5 || bytes->size() > kMaxPdfReportBytes || !bytes->starts_with("%PDF-")) {
    return tl::unexpected(std::string(kExpectedPdfReport));
  }
  return std::move(*bytes);
}

// A size that was missing or not an integer arrives as 0 and fails here, as do negative sizes.
bool is_usable(const EmbeddedImage& image) {
  return image.width >= kMinUsableSide && image.height >= kMinUsableSide;
}

// Expects sizes that passed is_usable: a negative one would turn into a huge unsigned number. A
// product too large for 64 bits becomes the maximum, so absurd declared sizes still sort first
// instead of wrapping to a small area.
std::uint64_t saturating_area(const EmbeddedImage& image) {
  const auto w = static_cast<std::uint64_t>(image.width);
  const auto h = static_cast<std::uint64_t>(image.height);
  if (h != 0 && w > std::numeric_limits<std::uint64_t>::max() / h) return std::numeric_limits<std::uint64_t>::max();
  return w * h;
}

json cell_images(const PdfReport& report, std::uint32_t page) {
  json listed = json::array();
  auto images = report.page_images(page);
  // A page whose images cannot be read gets an empty list, so it does not cost the caller the
  // whole sheet. The photo mode treats the same failure as an error.
  if (!images) return listed;
  std::vector<EmbeddedImage> usable;
  std::copy_if(images->begin(), images->end(), std::back_inserter(usable), is_usable);
  // The stable sort keeps images of equal area in the reader's order, so the cut at kMaxCellImages
  // gives the same result each time.
  std::stable_sort(usable.begin(), usable.end(), [](const EmbeddedImage& a, const EmbeddedImage& b) {
    return saturating_area(a) > saturating_area(b);
  });
  for (std::size_t i = 0; i < usable.size() && i < kMaxCellImages; ++i) {
    // The id is the object number that photo mode accepts as object_id, which lets a caller go
    // from a sheet cell to one image.
    listed.push_back({{"height", usable[i].height}, {"id", usable[i].object_number}, {"width", usable[i].width}});
  }
  return listed;
}

// Copies three of the four bytes of each pixel, leaving alpha out without blending, and clips at
// the right and bottom edges. On a canvas 720 wide with left and top 4, source pixel (0, 1) goes
// to sample (5 * 720 + 4) * 3 = 10812.
void paste_rgb(SampleImage& canvas, const RgbaImage& image, std::uint32_t left, std::uint32_t top) {
  for (std::uint32_t y = 0; y < image.height && top + y < canvas.height; ++y) {
    for (std::uint32_t x = 0; x < image.width && left + x < canvas.width; ++x) {
      const std::size_t from = (std::size_t{y} * image.width + x) * 4;
      const std::size_t to = (std::size_t{top + y} * canvas.width + left + x) * 3;
      std::copy_n(image.pixels.begin() + from, 3, canvas.samples.begin() + to);
    }
  }
}

tl::expected<Picture, std::string> contact_sheet(const std::vector<RgbaImage>& pages, const PdfReport& report,
                                                 std::uint32_t first, json& result) {
  const auto count = static_cast<std::uint32_t>(pages.size());
  if (count == 0) return tl::unexpected(std::string(kMissingRenderedPage));
  const std::uint32_t columns = std::min<std::uint32_t>(count, 3);
  // Rounds up: 7 pages give 3 columns and (7 + 2) / 3 = 3 rows, a canvas of 1080 by 810. With 2
  // pages there are 2 columns and 1 row, so the sheet is no wider than needed. A count of 0 was
  // refused above, since it would divide by zero.
  const std::uint32_t rows = (count + columns - 1) / columns;
  SampleImage canvas{.width = columns * kSheetCellWidth, .height = rows * kSheetCellHeight, .channels = 3,
                     .bit_depth = 8, .samples = {}, .held_memory = {}};
  canvas.samples.resize(std::size_t{canvas.width} * canvas.height * 3);
  for (std::size_t i = 0; i < canvas.samples.size(); i += 3) std::copy_n(kSheetBackground, 3, &canvas.samples[i]);
  json cells = json::array();
  for (std::uint32_t i = 0; i < count; ++i) {
    const RgbaImage& page = pages[i];
    // A page without pixels leaves its cell as background but is still listed below, so positions
    // in the list keep matching cells in the picture.
    if (page.width > 0 && page.height > 0) {
      const ImageSize fitted = fit_into_box(page.width, page.height, kSheetThumbWidth, kSheetThumbHeight);
      const RgbaImage thumb = scale_rgba_image(page, fitted.width, fitted.height);
      // Centres the thumbnail in its cell. With 3 columns, i = 4 is column 1, row 1; a thumbnail
      // of 202 by 262 then starts at 360 + 79 = 439 across and 270 + 4 = 274 down.
      paste_rgb(canvas, thumb, (i % columns) * kSheetCellWidth + (kSheetCellWidth - fitted.width) / 2,
                (i / columns) * kSheetCellHeight + (kSheetCellHeight - fitted.height) / 2);
    }
    cells.push_back({{"images", cell_images(report, first + i)}, {"page", first + i}});
  }
  result["columns"] = columns;
  result["cells_in_reading_order"] = std::move(cells);
  auto png = encode_png_samples(canvas);
  if (!png) return tl::unexpected(png.error());
  return Picture{std::move(*png), canvas.width, canvas.height};
}

// Relies on pdf_asset_extract having checked that request.page lies within the report. Both modes
// share the range check; a page request is simply a range of one.
tl::expected<Picture, std::string> rendered_pages(const PdfAssetRequest& request, const PdfReport& report,
                                                  json& result) {
  const std::uint32_t n = report.page_count();
  if (request.object_id || (request.mode == "page" && request.end_page)) {
    return tl::unexpected(std::string(kEndPageOrObjectMisplaced));
  }
  const bool sheet = request.mode == "sheet";
  std::uint64_t last = request.page;
  if (sheet) {
    // Computed in 64 bits so that adding to a large page number cannot wrap. Without an end page,
    // a sheet from page 5 of 30 runs to 16, and one from page 25 stops at 30.
    const std::uint64_t widest = std::min<std::uint64_t>(std::uint64_t{request.page} + (kMaxSheetPages - 1),
                                                         std::numeric_limits<std::uint32_t>::max());
    last = request.end_page ? *request.end_page : std::min<std::uint64_t>(widest, n);
  }
  // The order matters: the unsigned subtraction is meaningful only once last is known not to be
  // below the first page. From page 3, an end of 14 gives 12 pages and passes, while 15 is
  // refused. Passing also means last fits the 32-bit cast below.
  if (last < request.page || last - request.page >= kMaxSheetPages || last > n) {
    return tl::unexpected(fmt::format("Choose up to {} consecutive pages within 1..{}", kMaxSheetPages, n));
  }
  auto pages = render_pdf_pages(request.source, request.page, static_cast<std::uint32_t>(last),
                                sheet ? kSheetLongSide : kPageLongSide);
  if (!pages) return tl::unexpected(pages.error());
  if (sheet) return contact_sheet(*pages, report, request.page, result);
  if (pages->empty()) return tl::unexpected(std::string(kMissingRenderedPage));
  const RgbaImage& page = pages->front();
  auto png = encode_png(page);
  if (!png) return tl::unexpected(png.error());
  return Picture{std::move(*png), page.width, page.height};
}

// The raw stream can stand for the picture only if it is plain JPEG data in gray or RGB with no
// mask and no Decode mapping. A colour space given as an array, such as an ICC profile, was left
// unset by page_images and so counts as not plain.
bool needs_compositing(const EmbeddedImage& image) {
  const bool jpeg_only = image.filters.size() == 1 && image.filters.front() == "DCTDecode";
  const bool plain_colour = image.colour_space == "DeviceRGB" || image.colour_space == "DeviceGray";
  QPDFObjectHandle stream = image.stream;
  QPDFObjectHandle dictionary = stream.getDict();
  const bool masked = dictionary.hasKey("/SMask") || dictionary.hasKey("/Mask") || dictionary.hasKey("/Decode");
  return !jpeg_only || !plain_colour || masked;
}

tl::expected<Picture, std::string> photograph(const PdfAssetRequest& request, const PdfReport& report,
                                              json& result) {
  if (request.end_page) return tl::unexpected(std::string(kSelectOnePage));
  auto images = report.page_images(request.page);
  if (!images) return tl::unexpected(std::string(kCannotReadPageImages));
  std::optional<std::size_t> chosen;
  if (request.object_id) {
    // A requested object must be on this page and large enough; there is no fallback to another
    // image.
    const auto found = std::find_if(images->begin(), images->end(), [&](const EmbeddedImage& image) {
      return is_usable(image) && image.object_number == *request.object_id;
    });
    if (found != images->end()) chosen = static_cast<std::size_t>(found - images->begin());
  } else {
    std::vector<ImageCandidate> candidates;
    // Small images are included too, so that the index chosen from candidates is also valid in
    // images.
    for (const EmbeddedImage& image : *images) candidates.push_back({image.width, image.height});
    chosen = largest_usable_image(candidates);
  }
  if (!chosen) return tl::unexpected(std::string(kNoMatchingImage));
  const EmbeddedImage& image = (*images)[*chosen];
  try {
    // Reading the dictionary can throw; an image that cannot be judged is handled like one that
    // needs compositing.
    if (needs_compositing(image)) return tl::unexpected(std::string(kNeedsCompositing));
  } catch (const std::exception&) {
    return tl::unexpected(std::string(kNeedsCompositing));
  }
  result["object_id"] = image.object_number;
  auto raw = raw_image_stream(image);
  if (!raw) return tl::unexpected(raw.error());
  auto decoded = decode_source_image(*raw);
  if (!decoded) return tl::unexpected(decoded.error());
  // The size comes from the decoded data, which may differ from what the PDF declares.
  return Picture{std::move(decoded->png), decoded->width, decoded->height};
}

}  // namespace

tl::expected<json, std::string> pdf_asset_extract(const PdfAssetRequest& request) {
  if (!has_three_letter_extension(request.destination, "png")) {
    return tl::unexpected(std::string(kChoosePngDestination));
  }
  struct stat info {};
  // lstat looks at the name itself, so even a link pointing nowhere counts as an existing
  // destination. Checking here refuses the request before the PDF is read, and the overwrite flag
  // is passed on again for the write.
  if (::lstat(request.destination.c_str(), &info) == 0 && !request.overwrite) {
    return tl::unexpected(std::string(kUseFreshDestination));
  }
  auto bytes = read_pdf_bytes(request.source);
  if (!bytes) return tl::unexpected(bytes.error());
  auto report = PdfReport::parse(std::move(*bytes));
  if (!report) {
    return tl::unexpected(std::string(report.error() == PdfOpenFailure::kEncrypted ? kUnlockPdf : kCannotReadPdf));
  }
  const std::uint32_t n = report->page_count();
  if (request.page == 0 || request.page > n) return tl::unexpected(fmt::format("Select a page between 1 and {}", n));
  json result{{"kind", request.mode},
              {"page", request.page},
              {"page_count", n},
              {"path", request.destination.string()},
              {"source_path", request.source.string()}};
  // Starts out as the error for an unknown mode; a mode that matches neither branch below leaves
  // it in place.
  tl::expected<Picture, std::string> picture = tl::unexpected(std::string(kUseKnownMode));
  if (request.mode == "sheet" || request.mode == "page") {
    picture = rendered_pages(request, *report, result);
  } else if (request.mode == "photo") {
    picture = photograph(request, *report, result);
  }
  if (!picture) return tl::unexpected(picture.error());
  auto written = write_file_via_temp(request.destination, picture->png, request.overwrite);
  if (!written) return tl::unexpected(written.error());
  result["bytes"] = picture->png.size();
  result["width"] = picture->width;
  result["height"] = picture->height;
  result["content_type"] = "image/png";
  return result;
}

}  // namespace tarvo::documents
