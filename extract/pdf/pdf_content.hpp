#pragma once

// The objects of one decoded PDF content stream, read in place: operands and
// operators handed over one at a time, an inline image's data passed by, so
// a page's content costs no copy beyond its decoded bytes.

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <functional>
#include <string_view>

namespace tarvo::extract {

// Hands `take` each object of `content` in order (operators as operator
// objects); a token the tokenizer cannot read is passed over. Stops when
// `take` returns false, and then returns false. `context` resolves nothing
// a content stream may not name; it takes the warnings of damaged syntax.
bool read_content_objects(std::string_view content, QPDF& context,
                          const std::function<bool(QPDFObjectHandle)>& take);

}  // namespace tarvo::extract
