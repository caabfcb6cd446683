// Feeds arbitrary bytes to the Word and HTML writers as the Markdown the
// model hands to create_document: whatever it writes, the parts of the
// package must stay XML a word processor opens, and the page UTF-8.

#include "common/files/zip.hpp"
#include "common/text/unicode.hpp"
#include "common/text/xml_escape.hpp"
#include "documents/writers/markdown_docx.hpp"
#include "documents/writers/markdown_html.hpp"

#include <pugixml.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "not so: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The model's text arrives in JSON, so it is always UTF-8.
  const std::string markdown = tarvo::common::lossy_utf8(std::string_view(reinterpret_cast<const char*>(data), size));
  // No folder holds pictures: an image ends the write with its error.
  const tarvo::documents::MarkdownImageScope images{};
  const auto bytes = tarvo::documents::markdown_document_bytes(markdown, images);
  if (bytes) {
    // the archive's entry times are the clock's, so the parts are compared
    const auto again = tarvo::documents::markdown_document_bytes(markdown, images);
    require(again.has_value(), "the same package twice");
    auto archive = tarvo::common::ZipArchive::open_bytes(*bytes);
    auto other = tarvo::common::ZipArchive::open_bytes(*again);
    require(archive.has_value() && other.has_value() && other->size() == archive->size(), "a package that opens");
    std::size_t written = 0;
    for (std::size_t i = 0; i < archive->size(); ++i) {
      const std::string& name = archive->entries()[i].name;
      const auto part = archive->read_entry(i, 1u << 30);
      require(part.has_value(), "parts that read");
      const auto same = other->read_entry(i, 1u << 30);
      require(other->entries()[i].name == name && same && *same == *part, "the same package twice");
      written += part->size();
      if (!name.ends_with(".xml") && !name.ends_with(".rels")) continue;
      require(tarvo::common::is_valid_utf8(*part), "UTF-8 parts");
      for (std::size_t at = 0; at < part->size();) {
        require(tarvo::common::xml_char_allowed(tarvo::common::next_scalar(*part, at)), "XML characters");
      }
      pugi::xml_document document;
      require(document.load_buffer(part->data(), part->size(), pugi::parse_default, pugi::encoding_utf8).status ==
                  pugi::status_ok,
              "well-formed parts");
    }
    require(written <= 1024 * markdown.size() + (64u << 10), "a package in proportion");
  }

  const std::string page = tarvo::documents::markdown_html_page(markdown, "Notes");
  require(tarvo::common::is_valid_utf8(page), "a UTF-8 page");
  require(page.size() <= 64 * markdown.size() + (4u << 10), "a page in proportion");
  return 0;
}
