// Acquiring one image asset; see image_asset.hpp.

#include "documents/image_assets/image_asset.hpp"

#include "common/text/ascii.hpp"
#include "common/text/unicode.hpp"
#include "documents/image_assets/page_sources.hpp"
#include "documents/image_assets/source_image.hpp"
#include "documents/writers/file_via_temp.hpp"

#include <sys/stat.h>

namespace tarvo::documents {
namespace {

namespace fs = std::filesystem;

// The URL is that of the resource the image was decoded from; when the source was a page, this is
// the preview image's URL and not the page's.
struct Acquired {
  common::Url asset_url;
  DecodedSourceImage image;
};

bool is_pdf_body(std::string_view body) { return body.size() >= 5 && body.starts_with("%PDF-"); }

// Takes a source that is either an image or an HTML page naming a preview image. Each failure
// comes back as text, so the caller can go on to the next source.
tl::expected<Acquired, std::string> try_source(const std::string& source, const FetchNetwork& network) {
  auto url = parse_source_url(source);
  if (!url) return tl::unexpected(url.error());
  auto resource = fetch_public_resource(*url, network);
  if (!resource) return tl::unexpected(resource.error());
  // Matching the lowered prefix accepts values with parameters, such as "Text/HTML;
  // charset=utf-8".
  if (common::ascii_lower(resource->content_type).starts_with("text/html")) {
    if (resource->body.size() > kMaxSourcePageBytes) return tl::unexpected(std::string(kSourcePageTooLarge));
    if (!common::is_valid_utf8(resource->body)) return tl::unexpected(std::string(kSourcePageNotUtf8));
    const auto preview = find_meta_preview_image(resource->body, resource->url);
    if (!preview) return tl::unexpected(std::string(kSourcePageNoPreview));
    // Only one hop is made: if the preview is itself an HTML page, it is not searched again but
    // goes on to the decoder.
    resource = fetch_public_resource(*preview, network);
    if (!resource) return tl::unexpected(resource.error());
  }
  // Judged by the leading bytes rather than the content type, and placed after the branch so that
  // it covers a direct source and a preview alike.
  if (is_pdf_body(resource->body)) return tl::unexpected(std::string(kSourceIsPdfReport));
  auto image = decode_source_image(resource->body);
  if (!image) return tl::unexpected(image.error());
  return Acquired{.asset_url = std::move(resource->url), .image = std::move(*image)};
}

}  // namespace

// The extension is given without its dot, and its length is not checked. Only the last dot counts
// and case is ignored, so "a.b.PNG" matches png, while ".png" is a name without an extension.
bool has_three_letter_extension(const fs::path& path, std::string_view extension) {
  const std::string name = path.filename().string();
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  return common::ascii_iequals(std::string_view(name).substr(dot + 1), extension);
}

tl::expected<nlohmann::json, std::string> acquire_image_asset(const std::vector<std::string>& sources,
                                                              const fs::path& destination, bool overwrite,
                                                              const FetchNetwork& network) {
  if (!has_three_letter_extension(destination, "png")) return tl::unexpected(std::string(kUsePngDestination));
  struct stat info {};
  // Checked before any fetch, so a refused destination costs no network work. lstat does not
  // follow links, so even a dangling symbolic link counts as existing.
  if (::lstat(destination.c_str(), &info) == 0 && !overwrite) {
    return tl::unexpected(std::string(kImageDestinationExists));
  }
  // Kept on success too: the result lists the sources that failed before the one used.
  std::vector<std::string> failures;
  for (const std::string& source : sources) {
    auto acquired = try_source(source, network);
    if (!acquired) {
      failures.push_back(source + ": " + acquired.error());
      continue;
    }
    auto written = write_file_via_temp(destination, acquired->image.png, overwrite);
    // A failed write ends the call instead of trying the next source, since every source would be
    // written to the same destination.
    if (!written) return tl::unexpected(written.error());
    return nlohmann::json{{"asset_url", acquired->asset_url.serialize()},
                          {"bytes", acquired->image.png.size()},
                          {"content_type", "image/png"},
                          {"failed_sources", failures},
                          {"height", acquired->image.height},
                          {"path", destination.string()},
                          {"review_required", kImageReviewRequired},
                          {"source_url", source},
                          {"width", acquired->image.width}};
  }
  std::string joined;
  // Two failures read as "first: reason; second: reason". With no sources at all, the error is the
  // bare prefix.
  for (std::size_t i = 0; i < failures.size(); ++i) joined += (i > 0 ? "; " : "") + failures[i];
  return tl::unexpected(std::string(kNoUsableImagePrefix) + joined);
}

}  // namespace tarvo::documents
