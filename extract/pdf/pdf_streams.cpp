// Bounded decoding of PDF stream data: a pipeline that keeps bytes up to a
// cap and stops the decoder once the cap is reached.

#include "extract/pdf/pdf_streams.hpp"

#include <qpdf/Pipeline.hh>

#include <algorithm>
#include <exception>

namespace tarvo::extract {
namespace {

// From this cap on, the decoded bytes' buffer is reserved up front; a
// ToUnicode map's cap is among them, since a map that inflates past it is
// decoded to the cap before it is refused.
constexpr std::uint64_t kReservedDecodeBytes = kMaxPdfToUnicodeBytes;

// Thrown by the pipeline to stop the decoder at the cap or at the memory
// scope's refusal; caught below.
struct CapReached {};

class CappedPipeline final : public Pipeline {
 public:
  CappedPipeline(DecodedStream& out, std::uint64_t cap) : Pipeline("capped", nullptr), out_(out), cap_(cap) {}

  void write(unsigned char const* data, size_t length) override {
    const std::uint64_t room = cap_ - out_.bytes.size();
    const std::size_t kept = static_cast<std::size_t>(std::min<std::uint64_t>(length, room));
    if (!out_.held.charge(kept)) {
      refused_ = true;
      throw CapReached{};
    }
    out_.bytes.append(reinterpret_cast<const char*>(data), kept);
    if (kept < length) {
      full_ = true;
      throw CapReached{};
    }
  }
  void finish() override {}

  bool full() const { return full_; }
  bool refused() const { return refused_; }

 private:
  DecodedStream& out_;
  std::uint64_t cap_;
  bool full_ = false;
  bool refused_ = false;
};

}  // namespace

std::optional<DecodedStream> PdfStreamReader::decode(QPDFObjectHandle stream, std::size_t max_bytes) {
  if (exhausted() || !stream.isStream()) return std::nullopt;
  DecodedStream decoded;
  const std::uint64_t cap = std::min<std::uint64_t>(max_bytes, left_);
  // A large cap is reserved whole before decoding: its pages are backed only
  // once written, and the buffer never grows by copying, so no smaller
  // buffer it outgrew stays resident beside it (the allocator keeps those
  // once it has raised its mapping threshold, which doubled a page's cost).
  if (cap >= kReservedDecodeBytes) decoded.bytes.reserve(static_cast<std::size_t>(cap));
  CappedPipeline pipeline(decoded, cap);
  bool succeeded = false;
  try {
    succeeded = stream.pipeStreamData(&pipeline, nullptr, 0, qpdf_dl_generalized, true);
  } catch (const CapReached&) {
  } catch (const std::exception&) {
    // The decoder may pass the pipeline's stop on as one of its own errors.
  }
  left_ -= decoded.bytes.size();
  if (pipeline.refused()) return std::nullopt;
  if (pipeline.full()) {
    decoded.complete = false;
    // At the document's budget, not just the stream's limit, nothing more
    // is decoded.
    if (decoded.bytes.size() < max_bytes) left_ = 0;
    return decoded;
  }
  if (!succeeded) return std::nullopt;
  return decoded;
}

bool PdfStreamReader::first_reading(QPDFObjectHandle stream) {
  if (!stream.isIndirect()) return true;
  return read_.insert(stream.getObjGen()).second;
}

bool PdfStreamReader::read_before(QPDFObjectHandle stream) const {
  return stream.isIndirect() && read_.count(stream.getObjGen()) != 0;
}

}  // namespace tarvo::extract
