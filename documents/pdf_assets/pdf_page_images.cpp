// Reading a PDF report's pages and their images; see pdf_page_images.hpp.

#include "documents/pdf_assets/pdf_page_images.hpp"

#include "extract/pdf/pdf_content.hpp"

#include <qpdf/Pl_Buffer.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <memory>
#include <set>
#include <string_view>

namespace tarvo::documents {
namespace {

std::string name_without_slash(const std::string& name) { return name.starts_with("/") ? name.substr(1) : name; }

// Gives 0 for a missing or non-integer entry, which the size filters treat as too small.
std::int64_t declared_size(QPDFObjectHandle dictionary, const char* key) {
  QPDFObjectHandle value = dictionary.getKey(key);
  return value.isInteger() ? value.getIntValue() : 0;
}

// The XObject names the page's content draws with "Do": a resource
// dictionary may be shared by every page and list images a page never shows.
// The content is read with the document's own content reader rather than
// through qpdf's parser callbacks, whose base class would make the desktop
// program read qpdf's data at start (desktop/startup/deferred_libraries.cpp).
std::set<std::string> drawn_names(QPDFPageObjectHelper& page, QPDF& reader) {
  Pl_Buffer content("page content");
  page.pipeContents(&content);
  // Must stay alive through the read below, which works on a view into this buffer.
  const std::shared_ptr<Buffer> bytes = content.getBufferSharedPointer();
  std::set<std::string> names;
  std::string last_name;
  (void)extract::read_content_objects(
      std::string_view(reinterpret_cast<const char*>(bytes->getBuffer()), bytes->getSize()), reader,
      [&](QPDFObjectHandle object) {
        // Operands come before their operator, so the name in front of "Do" is the object just
        // seen. For "/Im1 Do", the first call stores "/Im1" and the second inserts it. The test
        // has to run before last_name is replaced, and an object that is not a name resets it.
        if (object.isOperator() && object.getOperatorValue() == "Do" && !last_name.empty()) names.insert(last_name);
        last_name = object.isName() ? object.getName() : std::string();
        return true;
      });
  return names;
}

}  // namespace

// The stream's filters are not undone, so for an image whose one filter is DCTDecode the result is
// the JPEG data itself.
tl::expected<std::string, std::string> raw_image_stream(const EmbeddedImage& image) {
  try {
    QPDFObjectHandle stream = image.stream;
    const auto data = stream.getRawStreamData();
    return std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
  } catch (const std::exception& error) {
    return tl::unexpected(std::string(error.what()));
  }
}

tl::expected<PdfReport, PdfOpenFailure> PdfReport::parse(std::string bytes) {
  PdfReport report;
  // qpdf reads from this memory without copying it, so the bytes need an address that survives
  // moving the report; a string held directly could move its characters. Since bytes_ is declared
  // before reader_, it is also destroyed after it.
  report.bytes_ = std::make_unique<std::string>(std::move(bytes));
  try {
    report.reader_ = std::make_unique<QPDF>();
    report.reader_->setSuppressWarnings(true);
    report.reader_->processMemoryFile("report.pdf", report.bytes_->data(), report.bytes_->size());
    // Also refuses encrypted files that open without a password. Those that need one throw instead
    // and are mapped to the same result below.
    if (report.reader_->isEncrypted()) return tl::unexpected(PdfOpenFailure::kEncrypted);
    report.pages_ = report.reader_->getAllPages();
  } catch (const QPDFExc& error) {
    if (error.getErrorCode() == qpdf_e_password) return tl::unexpected(PdfOpenFailure::kEncrypted);
    return tl::unexpected(PdfOpenFailure::kUnreadable);
  } catch (const std::exception&) {
    return tl::unexpected(PdfOpenFailure::kUnreadable);
  }
  return report;
}

tl::expected<std::vector<EmbeddedImage>, std::string> PdfReport::page_images(std::uint32_t number) const {
  if (number == 0 || number > pages_.size()) return tl::unexpected("page " + std::to_string(number) + " not found");
  std::vector<EmbeddedImage> images;
  try {
    QPDFPageObjectHelper page(pages_[number - 1]);
    const std::set<std::string> drawn = drawn_names(page, *reader_);
    for (auto& [name, object] : page.getImages()) {
      // The names on both sides keep their slash. The drawn set can also hold names of forms,
      // which drop out because getImages lists image objects.
      if (!drawn.contains(name)) continue;
      QPDFObjectHandle dictionary = object.getDict();
      EmbeddedImage image{.object_number = static_cast<std::uint32_t>(object.getObjectID()),
                          .generation = static_cast<std::uint32_t>(object.getGeneration()),
                          .width = declared_size(dictionary, "/Width"),
                          .height = declared_size(dictionary, "/Height"),
                          .colour_space = std::nullopt,
                          .filters = {},
                          .stream = object};
      QPDFObjectHandle colour_space = dictionary.getKey("/ColorSpace");
      // A colour space that is an array stays unset, which needs_compositing takes as a reason to
      // refuse the raw stream.
      if (colour_space.isName()) image.colour_space = name_without_slash(colour_space.getName());
      QPDFObjectHandle filter = dictionary.getKey("/Filter");
      if (filter.isName()) image.filters.push_back(name_without_slash(filter.getName()));
      if (filter.isArray()) {
        for (QPDFObjectHandle& item : filter.getArrayAsVector()) {
          // Order and count are kept: Flate over DCT gives two entries and so is not mistaken for
          // a bare JPEG.
          if (item.isName()) image.filters.push_back(name_without_slash(item.getName()));
        }
      }
      images.push_back(std::move(image));
    }
  } catch (const std::exception& error) {
    // One object that throws fails the whole page, and the images gathered so far are dropped.
    return tl::unexpected(std::string(error.what()));
  }
  return images;
}

}  // namespace tarvo::documents
