#pragma once

// A PDF report held in memory as the image tools read it: its page table,
// whether it is encrypted, and the image objects each page draws (its
// content shows them with "Do"), with their declared size, colour space,
// filters, dictionary and raw stream.

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <tl/expected.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::documents {

struct EmbeddedImage {
  std::uint32_t object_number = 0;
  std::uint32_t generation = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::optional<std::string> colour_space;  // a name, without "/"
  std::vector<std::string> filters;          // names, without "/"
  QPDFObjectHandle stream;  // the image XObject; its dictionary holds the keys
};

// The raw (still filtered) bytes of the image's stream.
tl::expected<std::string, std::string> raw_image_stream(const EmbeddedImage& image);

enum class PdfOpenFailure { kUnreadable, kEncrypted };

class PdfReport {
 public:
  // Parses `bytes` (kept alive by the report).
  static tl::expected<PdfReport, PdfOpenFailure> parse(std::string bytes);

  std::uint32_t page_count() const { return static_cast<std::uint32_t>(pages_.size()); }
  // The image objects page `number` (from 1) draws, in the reader's order;
  // the reader's text when they cannot be listed.
  tl::expected<std::vector<EmbeddedImage>, std::string> page_images(std::uint32_t number) const;

 private:
  std::unique_ptr<std::string> bytes_;
  std::unique_ptr<QPDF> reader_;
  std::vector<QPDFObjectHandle> pages_;
};

}  // namespace tarvo::documents
