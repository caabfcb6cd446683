#pragma once

// What a public web page offers for illustrating a document: its images
// (the largest responsive source, lazy-loading attributes, video posters),
// its linked PDF reports and its social preview image. Every address found
// is resolved against the page's final address and must pass the source-URL
// rule; each address is listed once in the whole result.

#include "common/url/url.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string_view>

namespace tarvo::documents {

inline constexpr std::string_view kPageSourceSelector = "img, picture source, video[poster], a[href]";
inline constexpr std::size_t kMaxPageImages = 36;
inline constexpr std::size_t kMaxPageReports = 12;
inline constexpr std::size_t kMaxAltCharacters = 160;
inline constexpr std::size_t kMaxPageNesting = 1024;
inline constexpr std::size_t kMaxTagAttributes = 256;

// {"images": [...], "report_urls": [...], "source_url": page_url}; element
// candidates carry alt, height, url and width, the preview image kind
// "social_preview" and url. Never fails: what does not qualify is skipped,
// and so is a page's markup past where its elements nest deeper than
// kMaxPageNesting levels or a tag has more than kMaxTagAttributes
// attributes, which no page a person reads reaches.
nlohmann::json collect_page_image_sources(std::string_view html, const common::Url& page_url);

// Where the page's elements first nest deeper than kMaxPageNesting levels
// or a tag has more than kMaxTagAttributes attributes, or the page's size:
// gumbo is read only up to there, since its time grows with the nesting.
std::size_t page_nesting_cut(std::string_view html);

// The first og:image / twitter:image meta tag of the raw page text whose
// content resolves to an acceptable source URL. A content with a bare "&" or
// an unknown entity ends the lookup with nothing.
std::optional<common::Url> find_meta_preview_image(std::string_view html, const common::Url& page_url);

}  // namespace tarvo::documents
