// Frames are read and written with plain descriptor calls: the server is
// strictly one request at a time, so there is nothing to buffer ahead.

#include "cua/protocol/frame.hpp"

#include "common/json/json_reader.hpp"
#include "common/json/json_writer.hpp"
#include "common/os_error.hpp"
#include "platform/fd_io.hpp"

#include <array>
#include <cstdint>

namespace tarvo::cua {
namespace {

// A zero error code from the platform read marks a stream that ended too early. No system error
// text fits that, so it gets the fixed short-read text.
tl::expected<void, std::string> read_exact(int fd, char* out, std::size_t size) {
  auto read = platform::read_exact(fd, out, size);
  if (read) return {};
  return tl::unexpected(read.error() == 0 ? std::string(kShortReadError) : common::os_error_text(read.error()));
}

}  // namespace

tl::expected<std::string, std::string> encode_frame(const nlohmann::json& value) {
  const std::string body = common::write_json(value);
  // Checked before the cast below, so the length fits in 32 bits.
  if (body.empty() || body.size() > kFrameBodyLimit) return tl::unexpected(std::string(kFrameBoundsError));
  std::string frame;
  frame.reserve(4 + body.size());
  const auto length = static_cast<std::uint32_t>(body.size());
  // Lowest byte first, whatever the host's byte order: a body of 300 bytes (0x12c) gets the header
  // 2c 01 00 00.
  for (int shift = 0; shift < 32; shift += 8) frame.push_back(static_cast<char>((length >> shift) & 0xff));
  frame += body;
  return frame;
}

tl::expected<nlohmann::json, std::string> decode_frame_body(std::string_view body) {
  auto value = common::parse_json(body);
  if (!value) return tl::unexpected(value.error().message());
  return std::move(*value);
}

tl::expected<nlohmann::json, std::string> read_frame(int fd) {
  std::array<char, 4> header{};
  if (auto read = read_exact(fd, header.data(), header.size()); !read) return tl::unexpected(read.error());
  std::uint32_t length = 0;
  // Rebuilds the length from the last byte down: 2c 01 00 00 runs through 0, 0, 1 and 1 * 256 + 44
  // = 300. The cast to unsigned char keeps a byte of 0x80 or more from being sign-extended into
  // the higher bits.
  for (int i = 3; i >= 0; --i) length = (length << 8) | static_cast<unsigned char>(header[static_cast<std::size_t>(i)]);
  // A refused body stays unread, so the descriptor no longer stands at the start of a frame.
  // Broken JSON, by contrast, is reported after its whole frame was consumed.
  if (length == 0 || length > kFrameBodyLimit) return tl::unexpected(std::string(kFrameBoundsError));
  std::string body(length, '\0');
  if (auto read = read_exact(fd, body.data(), body.size()); !read) return tl::unexpected(read.error());
  return decode_frame_body(body);
}

tl::expected<void, std::string> write_frame(int fd, const nlohmann::json& value) {
  auto frame = encode_frame(value);
  if (!frame) return tl::unexpected(frame.error());
  if (auto written = platform::write_all(fd, frame->data(), frame->size()); !written) {
    return tl::unexpected(common::os_error_text(written.error()));
  }
  return {};
}

}  // namespace tarvo::cua
