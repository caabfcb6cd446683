#pragma once

// The stream data of one PDF document, decoded through a pipeline that
// counts: a byte limit per stream, a decoded-bytes budget for the whole
// document, and a note of the content streams already read, so a small file
// whose streams inflate to gigabytes, or whose pages all name one stream,
// costs bounded work; the ToUnicode maps read are kept by stream as well.

#include "extract/pdf/pdf_cmap.hpp"
#include "extract/pdf/pdf_memory.hpp"

#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace tarvo::extract {

// What one document may decode in all, its streams together.
inline constexpr std::uint64_t kMaxPdfDecodedBytes = std::uint64_t{256} << 20;
// What one content stream may decode to; past it the page keeps the start.
inline constexpr std::size_t kMaxPdfContentStreamBytes = std::size_t{32} << 20;
// What a ToUnicode map may decode to; a longer one is no map.
inline constexpr std::size_t kMaxPdfToUnicodeBytes = std::size_t{4} << 20;

struct DecodedStream {
  std::string bytes;
  // False when a limit or the budget cut the data short.
  bool complete = true;
  // The bytes, charged to the thread's memory scope as they were decoded.
  PdfMemory held;
};

class PdfStreamReader {
 public:
  explicit PdfStreamReader(std::uint64_t budget = kMaxPdfDecodedBytes) : left_(budget) {}

  // The stream's data decoded (the general filters), at most `max_bytes`
  // and at most what the budget has left; nothing when it cannot be
  // decoded, the budget is spent or the thread's memory scope refuses the
  // bytes.
  std::optional<DecodedStream> decode(QPDFObjectHandle stream, std::size_t max_bytes);

  // True the first time a stream is asked about, false after: a content
  // stream named again, by one page or another, is read once.
  bool first_reading(QPDFObjectHandle stream);

  // Whether first_reading was asked about the stream before; never for a
  // direct stream, which no other page can name.
  bool read_before(QPDFObjectHandle stream) const;

  // The budget is spent: nothing more is decoded for this document.
  bool exhausted() const { return left_ == 0; }

  // The ToUnicode maps read so far, by stream; none for a stream that gave
  // no map.
  std::map<QPDFObjGen, std::shared_ptr<const ToUnicodeMap>>& to_unicode_maps() { return to_unicode_maps_; }

 private:
  std::uint64_t left_;
  std::set<QPDFObjGen> read_;
  std::map<QPDFObjGen, std::shared_ptr<const ToUnicodeMap>> to_unicode_maps_;
};

}  // namespace tarvo::extract
