// Content stream objects read with qpdf's tokenizer over the decoded bytes
// themselves: qpdf's own content parser first copies the stream's data into
// a buffer of its own, which doubled a large page's memory.

#include "extract/pdf/pdf_content.hpp"

#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDFTokenizer.hh>

#include <charconv>
#include <memory>
#include <string>

namespace tarvo::extract {
namespace {

constexpr const char* kContentDescription = "page content";

QPDFObjectHandle integer_of(const std::string& value) {
  long long number = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  // Digits past a 64-bit integer still make a number, if not an exact one.
  if (error != std::errc() || end != value.data() + value.size()) return QPDFObjectHandle::newReal(value);
  return QPDFObjectHandle::newInteger(number);
}

}  // namespace

bool read_content_objects(std::string_view content, QPDF& context,
                          const std::function<bool(QPDFObjectHandle)>& take) {
  if (content.empty()) return true;
  // The buffer only points at the bytes: neither it nor the input owns or
  // copies them, and neither writes through the pointer.
  Buffer view(reinterpret_cast<unsigned char*>(const_cast<char*>(content.data())), content.size());
  auto input = std::make_shared<BufferInputSource>(kContentDescription, &view);
  QPDFTokenizer tokenizer;
  tokenizer.allowEOF();
  while (true) {
    const QPDFTokenizer::Token token = tokenizer.readToken(input, kContentDescription, true);
    QPDFObjectHandle object;
    switch (token.getType()) {
      case QPDFTokenizer::tt_eof:
        return true;
      case QPDFTokenizer::tt_integer:
        object = integer_of(token.getValue());
        break;
      case QPDFTokenizer::tt_real:
        object = QPDFObjectHandle::newReal(token.getValue());
        break;
      case QPDFTokenizer::tt_string:
        object = QPDFObjectHandle::newString(token.getValue());
        break;
      case QPDFTokenizer::tt_name:
        object = QPDFObjectHandle::newName(token.getValue());
        break;
      case QPDFTokenizer::tt_bool:
        object = QPDFObjectHandle::newBool(token.getValue() == "true");
        break;
      case QPDFTokenizer::tt_null:
        object = QPDFObjectHandle::newNull();
        break;
      case QPDFTokenizer::tt_word:
        object = QPDFObjectHandle::newOperator(token.getValue());
        break;
      case QPDFTokenizer::tt_array_open:
      case QPDFTokenizer::tt_dict_open: {
        // Arrays and dictionaries are read whole by the object parser,
        // from their opening token on.
        input->seek(input->getLastOffset(), SEEK_SET);
        bool empty = false;
        object = QPDFObjectHandle::parse(input, kContentDescription, tokenizer, empty, nullptr, &context);
        if (empty || !object.isInitialized()) return true;
        break;
      }
      default:
        // Bad tokens and stray closing brackets give nothing.
        continue;
    }
    if (!take(object)) return false;
    if (token.getType() == QPDFTokenizer::tt_word && token.getValue() == "ID") {
      // One white-space byte ends "ID"; the image's data runs to "EI".
      char separator = 0;
      input->read(&separator, 1);
      tokenizer.expectInlineImage(input);
      tokenizer.readToken(input, kContentDescription, true);
    }
  }
}

}  // namespace tarvo::extract
