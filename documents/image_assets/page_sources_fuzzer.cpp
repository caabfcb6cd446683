// Feeds arbitrary bytes to the page scan and the preview-image lookup as the
// HTML of a public web page: the most hostile text the program reads, and
// written by whoever runs the site the model was pointed at.

#include "common/text/unicode.hpp"
#include "common/url/url.hpp"
#include "documents/image_assets/page_sources.hpp"
#include "documents/image_assets/source_url.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

namespace {

using nlohmann::json;
namespace documents = tarvo::documents;

void require(bool condition) {
  if (!condition) std::abort();
}

// Every address the scan gives must be one the image tools may fetch.
std::string fetchable(const json& value) {
  require(value.is_string());
  const std::string text = value.get<std::string>();
  const auto url = documents::parse_source_url(text);
  require(url.has_value() && url->serialize() == text);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const tarvo::common::Url page = *tarvo::common::Url::parse("https://pages.example/news/story.html?id=7");
  // The tool refuses a page that is not UTF-8, so the scan only ever meets
  // well-formed text; the markup of the bytes is kept all the same.
  const std::string html = tarvo::common::lossy_utf8(std::string_view(reinterpret_cast<const char*>(data), size));

  const json scan = documents::collect_page_image_sources(html, page);
  // The scan goes back to the model as JSON text, which needs UTF-8.
  const std::string text = scan.dump();
  require(documents::collect_page_image_sources(html, page).dump() == text);
  require(text.size() <= 64 * html.size() + 65536);

  std::set<std::string> seen;
  const json& images = scan.at("images");
  const json& reports = scan.at("report_urls");
  require(images.size() <= documents::kMaxPageImages + 1 && reports.size() <= documents::kMaxPageReports);
  for (const json& report : reports) require(seen.insert(fetchable(report)).second);
  for (const json& image : images) {
    require(seen.insert(fetchable(image.at("url"))).second);
    if (image.contains("kind")) {
      require(image.at("kind") == "social_preview" && &image == &images.back());
      continue;
    }
    const std::string alt = image.at("alt").get<std::string>();
    require(tarvo::common::scalar_count(alt) <= documents::kMaxAltCharacters);
  }

  const auto preview = documents::find_meta_preview_image(html, page);
  if (preview) {
    const std::string shown = fetchable(preview->serialize());
    require(documents::find_meta_preview_image(html, page)->serialize() == shown);
    // listed once: as an element's image or report, or as the preview
    require(seen.contains(shown));
  }
  return 0;
}
