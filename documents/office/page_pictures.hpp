#pragma once

// A web page's own pictures, made part of the page before LibreOffice reads
// it. LibreOffice is shown only a copy of the page in a folder of its own,
// where the pictures beside the page are not, and it links a picture it
// cannot find to where it looked: each picture the page names by a relative
// path (below its folder or above it, "../images/a.png") whose file lies
// inside the roots once its links are resolved is written into the copy as
// inline data, which LibreOffice embeds in what it writes. A relative path
// that resolves outside the roots, by ".." or through a link, is taken out
// and named here; an address or an absolute path is left for the gate,
// which takes it out and names it.

#include <tl/expected.hpp>

#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace tarvo::documents {

// What the embedded pictures may add to a page, all together: the gate
// reads a page whole.
inline constexpr std::size_t kMaxEmbeddedPageBytes = std::size_t{40} << 20;

struct EmbeddedPage {
  std::string page;
  // The pictures taken out for lying outside the roots, each as
  // "img src {reference}", in document order.
  std::vector<std::string> left_out;
};

// `page` with its own pictures embedded; `folder` is the page's folder.
EmbeddedPage embed_page_pictures(std::string page, const std::filesystem::path& folder,
                                 std::span<const std::string> roots);

}  // namespace tarvo::documents
