// A picture is taken by what its first bytes say it is (PNG, JPEG, GIF, BMP,
// WebP), never by its name, and only as a regular file within its bound; a
// reference is rewritten where its source text lies, so the rest of the
// page stays byte for byte.

#include "documents/office/page_pictures.hpp"

#include "common/files/regular_file.hpp"
#include "common/text/base64.hpp"
#include "documents/files/authorized_roots.hpp"
#include "documents/image_assets/page_sources.hpp"
#include "documents/runtime/soffice_input_gate.hpp"

#include <gumbo.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

namespace tarvo::documents {
namespace {

namespace fs = std::filesystem;

std::optional<std::string_view> picture_type(std::string_view bytes) {
  if (bytes.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
  if (bytes.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
  if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) return "image/gif";
  if (bytes.starts_with("BM")) return "image/bmp";
  if (bytes.size() > 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") return "image/webp";
  return std::nullopt;
}

struct Replacement {
  std::size_t start;
  std::size_t length;
  std::string with;
};

struct GumboTree {
  GumboOutput* output;
  ~GumboTree() { gumbo_destroy_output(&kGumboDefaultOptions, output); }
};

}  // namespace

EmbeddedPage embed_page_pictures(std::string page, const fs::path& folder, std::span<const std::string> roots) {
  EmbeddedPage embedded;
  // a page the gate refuses for its nesting is not read here either
  if (page_nesting_cut(page) < page.size()) {
    embedded.page = std::move(page);
    return embedded;
  }
  std::vector<Replacement> replacements;
  std::size_t added = 0;
  {
    const GumboTree tree{gumbo_parse_with_options(&kGumboDefaultOptions, page.data(), page.size())};
    std::vector<const GumboNode*> stack = {tree.output->root};
    while (!stack.empty()) {
      const GumboNode* node = stack.back();
      stack.pop_back();
      if (node->type != GUMBO_NODE_ELEMENT) continue;
      const GumboElement& element = node->v.element;
      for (unsigned i = element.children.length; i-- > 0;) {
        stack.push_back(static_cast<const GumboNode*>(element.children.data[i]));
      }
      if (element.tag != GUMBO_TAG_IMG) continue;
      const GumboAttribute* source = gumbo_get_attribute(&element.attributes, "src");
      if (source == nullptr || source->original_value.data == nullptr || source->original_value.length == 0) continue;
      const std::string_view reference = source->value;
      if (!names_by_relative_path(reference) || reference.find_first_of("?#%") != std::string_view::npos) continue;
      // the one check of which picture may be read: the path as it resolves,
      // links and ".." included, must lie in a root, and that resolved path
      // is the one read
      auto checked = require_absolute_tool_path((folder / std::string(reference)).string(), roots);
      if (!checked) {
        std::error_code error;
        // a picture that is not there is LibreOffice's to leave unshown; one
        // that is, outside the roots, is taken out
        if (!fs::exists(folder / std::string(reference), error) && !leads_outside(reference)) continue;
        embedded.left_out.push_back("img src " + std::string(reference));
        replacements.push_back({static_cast<std::size_t>(source->original_value.data - page.data()),
                                source->original_value.length, "\"\""});
        continue;
      }
      auto bytes = common::read_regular_file(*checked, kMaxEmbeddedPageBytes);
      if (!bytes) continue;
      const auto type = picture_type(*bytes);
      if (!type) continue;
      std::string inline_data = "\"data:" + std::string(*type) + ";base64," + common::base64_encode(*bytes) + "\"";
      if (added + inline_data.size() > kMaxEmbeddedPageBytes) continue;
      added += inline_data.size();
      replacements.push_back({static_cast<std::size_t>(source->original_value.data - page.data()),
                              source->original_value.length, std::move(inline_data)});
    }
  }
  // rewritten from the end, so every earlier offset holds
  std::sort(replacements.begin(), replacements.end(), [](const auto& a, const auto& b) { return a.start > b.start; });
  for (const Replacement& replacement : replacements) page.replace(replacement.start, replacement.length, replacement.with);
  embedded.page = std::move(page);
  return embedded;
}

}  // namespace tarvo::documents
