// Reading and checking the arguments of one generate_image call; see
// image_request.hpp.

#include "assistant/image_generation/image_request.hpp"

#include "assistant/attachments/attachment_normalise.hpp"
#include "common/json/json_record.hpp"
#include "common/text/ascii.hpp"
#include "common/text/unicode.hpp"
#include "common/try.hpp"
#include "documents/files/authorized_roots.hpp"
#include "documents/images/decode/image_header.hpp"
#include "documents/images/image_decode.hpp"
#include "documents/images/image_file_preview.hpp"

#include <sys/stat.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <array>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <utility>

namespace tarvo::assistant {
namespace {

namespace fs = std::filesystem;

// Turns raw tool arguments into a PreparedImageRequest, or into one error text.
// prepare_image_request drives the work: tidied drops nulls, read_request fills a Request over its
// defaults, and check_fields applies the rules that need no file access. After that the output
// path is chosen and checked, and the reference images and mask are loaded. Later steps rely on
// earlier ones, so the order matters: the default file name uses a checked output format, and
// load_mask needs a first reference image. Nothing is written to disk here.
constexpr std::size_t kChatKeyCharacters = 100;
constexpr std::uint32_t kSizeStep = 16;
constexpr std::uint32_t kMaxSide = 3840;

constexpr std::array<std::string_view, 3> kOutputFormats = {"png", "jpeg", "webp"};
constexpr std::array<std::string_view, 6> kQualities = {"low", "medium", "high", "xhigh", "max", "auto"};

// The members whose null means "use the default"; `prompt` has none.
constexpr std::array<std::string_view, 7> kDefaultedMembers = {
    "path", "reference_images", "mask", "size", "quality", "background", "output_format"};

// The values are positions in kFields, since read_record reports a field by its index there. Both
// lists must keep the same order, or a value would land in the wrong member.
enum Field : std::size_t { kPrompt, kPath, kReferenceImages, kMask, kSize, kQuality, kBackground, kOutputFormat };

constexpr common::RecordField kFields[] = {
    {"prompt"},
    {"path", false, true},
    {"reference_images", false, true},
    {"mask", false, true},
    {"size", false, true},
    {"quality", false, true},
    {"background", false, true},
    {"output_format", false, true},
};
constexpr common::RecordShape kRequestShape{
    .name = "Request", .fields = kFields, .unknown_fields = common::UnknownFields::kReject};

using Refusal = tl::unexpected<std::string>;

Refusal refuse(std::string_view text) { return tl::unexpected(std::string(text)); }

template <std::size_t N>
bool one_of(std::string_view value, const std::array<std::string_view, N>& accepted) {
  for (std::string_view name : accepted) {
    if (value == name) return true;
  }
  return false;
}

// Removes the members that should fall back to a default, working on a copy. {"prompt":"a
// cat","size":null} becomes {"prompt":"a cat"}, and the size set beforehand in read_request stays.
// A null prompt is kept, so that reading it can report the error.
nlohmann::json tidied(const nlohmann::json& arguments) {
  // A value that is not an object passes through untouched and is left for read_record to judge.
  if (!arguments.is_object()) return arguments;
  nlohmann::json tidy = arguments;
  for (std::string_view name : kDefaultedMembers) {
    const auto member = tidy.find(name);
    if (member != tidy.end() && member->is_null()) tidy.erase(member);
  }
  // A blank mask such as "  " means no mask. Left in place, it would be taken for a file path, or
  // refused for lack of a reference image.
  const auto mask = tidy.find("mask");
  if (mask != tidy.end() && mask->is_string() &&
      common::trim_white_space_view(mask->get_ref<const std::string&>()).empty()) {
    tidy.erase(mask);
  }
  return tidy;
}

// An optional text: null (left as it was only outside an object) is none.
tl::expected<std::optional<std::string>, common::JsonError> read_optional_string(const nlohmann::json& value) {
  if (value.is_null()) return std::nullopt;
  return std::optional<std::string>(TRY(common::read_string(value)));
}

tl::expected<Request, std::string> read_request(const nlohmann::json& arguments) {
  // The defaults are set before reading, because the callback below runs for members that are
  // present and overwrites just those.
  Request request{.size = std::string(documents::default_auto_value()),
                  .quality = std::string(documents::default_auto_value()),
                  .background = std::string(documents::default_auto_value()),
                  .output_format = std::string(documents::default_output_format_png())};
  const auto set_text = [](std::string& out, const nlohmann::json& value) -> tl::expected<void, common::JsonError> {
    out = TRY(common::read_string(value));
    return {};
  };
  const auto set_optional = [](std::optional<std::string>& out,
                               const nlohmann::json& value) -> tl::expected<void, common::JsonError> {
    out = TRY(read_optional_string(value));
    return {};
  };
  auto read = common::read_record(
      arguments, kRequestShape,
      [&](std::size_t field, const nlohmann::json& value) -> tl::expected<void, common::JsonError> {
        // The default branch stands for kOutputFormat. A new field needs its own case, or its
        // value would overwrite the output format.
        switch (field) {
          case kPrompt: return set_text(request.prompt, value);
          case kPath: return set_optional(request.path, value);
          case kReferenceImages: request.reference_images = TRY(common::read_strings(value)); return {};
          case kMask: return set_optional(request.mask, value);
          case kSize: return set_text(request.size, value);
          case kQuality: return set_text(request.quality, value);
          case kBackground: return set_text(request.background, value);
          default: return set_text(request.output_format, value);
        }
      });
  if (!read) return tl::unexpected(fmt::format("{}{}", kImageRequestPrefix, read.error().message()));
  return request;
}

// One side of a size: digits with at most one leading "+", fitting in 32
// bits, a multiple of 16 from 16 to 3840.
bool valid_side(std::string_view text) {
  // from_chars takes no plus sign, so one is removed here; in "++16" the second plus still makes
  // the parse fail.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return false;
  std::uint32_t side = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), side);
  // The end test refuses trailing text such as "1024px", and the error test refuses numbers beyond
  // 32 bits such as "4294967296".
  if (error != std::errc() || end != text.data() + text.size()) return false;
  // Zero is a multiple of 16, hence the lower bound. 1024 passes as 64 steps of 16, 1000 leaves 8
  // over and is refused, and 3856 is a multiple but lies above 3840.
  return side >= 1 && side <= kMaxSide && side % kSizeStep == 0;
}

bool valid_size(std::string_view size) {
  if (size == documents::default_auto_value()) return true;
  // Splits at the first "x": "1024x1536" gives two valid sides. In "1024x1024x16" the second side
  // is "1024x16", which valid_side refuses, and "x1024" fails on its empty first side.
  const std::size_t x = size.find('x');
  if (x == std::string_view::npos) return false;
  return valid_side(size.substr(0, x)) && valid_side(size.substr(x + 1));
}

// Reports the first rule broken, in the order below. The prompt is measured in Unicode scalars,
// not bytes, so accented or non-Latin text is not cut short by its encoding.
tl::expected<void, std::string> check_fields(const Request& request) {
  if (common::trim_white_space_view(request.prompt).empty() ||
      common::scalar_count(request.prompt) > kMaxPromptCharacters) {
    return refuse(kPromptLengthRefused);
  }
  if (!one_of(request.output_format, kOutputFormats)) return refuse(kOutputFormatRefused);
  // Transparency is tied to the format because JPEG has no alpha channel; PNG and WebP both have
  // one.
  if (request.background == "transparent") {
    if (request.output_format == "jpeg") return refuse(kTransparentNeedsAlphaFormat);
  } else if (request.background != "auto" && request.background != "opaque") {
    return refuse(kBackgroundRefused);
  }
  if (!one_of(request.quality, kQualities)) return refuse(kQualityRefused);
  if (!valid_size(request.size)) return refuse(kSizeRefused);
  if (request.reference_images.size() > kMaxReferenceImages) return refuse(kTooManyReferenceImages);
  // Keeps the promise that a mask comes with at least one reference, on which the call to front()
  // in prepare_image_request depends.
  if (request.mask && request.reference_images.empty()) return refuse(kMaskNeedsReference);
  return {};
}

// Nanoseconds since the Unix epoch in decimal; "0" for a clock before it.
std::string unix_nanoseconds_text() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const std::int64_t nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  return nanoseconds < 0 ? std::string("0") : std::to_string(nanoseconds);
}

tl::expected<fs::path, std::string> output_path(const Request& request, std::span<const std::string> roots,
                                                std::optional<std::string_view> conversation_id) {
  // A path given by the caller goes through the same root check as the default path below.
  if (request.path) return documents::require_absolute_tool_path(*request.path, roots);
  if (roots.empty()) return refuse(kNoImageRoot);
  // For the chat id "a b" and PNG output the file is
  // Tarvo/generated_images/a_b/image-<nanoseconds>.png under the first root. The time keeps images
  // of one chat apart, and the format doubles as the extension, which check_output_path then
  // accepts.
  const fs::path joined = fs::path(roots.front()) / fmt::format("Tarvo/generated_images/{}/image-{}.{}",
                                                                image_chat_key(conversation_id),
                                                                unix_nanoseconds_text(), request.output_format);
  return documents::require_absolute_tool_path(common::lossy_utf8(joined.native()), roots);
}

tl::expected<void, std::string> check_output_path(const fs::path& path, std::string_view output_format) {
  const std::string extension = attachment_extension(path.filename().native());
  // The extension must equal the format name, except that "jpg" also stands for jpeg.
  if (extension != output_format && !(output_format == "jpeg" && extension == "jpg")) {
    return refuse(kOutputExtensionMismatch);
  }
  // Whatever answers a metadata query is in the way, a folder included; a
  // path that cannot be queried counts as free, and the final move still
  // refuses to replace anything.
  struct stat status{};
  // Found here, an existing file ends the call before a request is sent for an image that could
  // not be saved.
  if (::stat(path.c_str(), &status) == 0) return refuse(kOutputExists);
  return {};
}

tl::expected<std::string, std::string> read_input_file(std::string_view path, std::span<const std::string> roots) {
  return documents::read_image_file(TRY(documents::require_absolute_tool_path(path, roots)));
}

// Format and header are checked, but the pixels are not decoded at this point. The media type
// comes from the detected format, so a PNG named photo.jpg is sent as image/png.
tl::expected<InputImage, std::string> load_reference_image(std::string_view path,
                                                           std::span<const std::string> roots) {
  std::string bytes = TRY(read_input_file(path, roots));
  const auto format = documents::detect_image_format_or_text(bytes);
  if (!format) return tl::unexpected(fmt::format("{}{}", kInvalidReferenceImage, format.error()));
  if (*format != documents::ImageFormat::kPng && *format != documents::ImageFormat::kJpeg && *format != documents::ImageFormat::kWebp) {
    return refuse(kReferenceFormatRefused);
  }
  if (auto header = documents::read_image_header(bytes, *format); !header) {
    return tl::unexpected(fmt::format("{}{}", kInvalidReferenceImage, header.error()));
  }
  return InputImage{std::move(bytes), std::string(documents::image_media_type(*format))};
}

// Checks the mask against the first reference alone, and returns the file's own bytes for sending;
// the decoded pixels serve just to compare sizes.
tl::expected<std::string, std::string> load_mask(std::string_view path, std::span<const std::string> roots,
                                                 const InputImage& first_reference) {
  std::string bytes = TRY(read_input_file(path, roots));
  // edit_form labels the mask as image/png without looking at it, so other formats have to be
  // refused here.
  if (documents::detect_image_format(bytes) != documents::ImageFormat::kPng) return refuse(kMaskNotPng);
  const documents::RgbaImage mask = TRY(documents::decode_rgba_image(bytes));
  const documents::RgbaImage reference = TRY(documents::decode_rgba_image(first_reference.bytes));
  // The decode above read the same header, so this read succeeds; RGBA
  // pixels alone cannot tell whether the file had alpha.
  const auto header = documents::read_image_header(bytes, documents::ImageFormat::kPng);
  // With a 1024x1024 reference, a mask of 1024x1024 with alpha passes; one of 512x512, or one
  // without alpha, gets the same refusal text.
  if (!header || !header->has_alpha || mask.width != reference.width || mask.height != reference.height) {
    return refuse(kMaskMismatch);
  }
  return bytes;
}

}  // namespace

// Makes a folder name of ASCII letters, digits, "-" and "_", so no slash or dot from the id
// reaches the path. Different ids can share a key: "a b" and "a/b" both give "a_b".
std::string image_chat_key(std::optional<std::string_view> conversation_id) {
  const std::string_view id = conversation_id.value_or("chat");
  const std::string_view kept = common::scalar_prefix(id, kChatKeyCharacters);
  std::string key;
  for (std::size_t at = 0; at < kept.size();) {
    // next_scalar moves `at` forward, which is why the loop has no step of its own. A character of
    // several bytes yields one underscore, so "é1" becomes "_1".
    const char32_t c = common::next_scalar(kept, at);
    const bool plain = (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') || c == U'-';
    key += plain ? static_cast<char>(c) : '_';
  }
  return key;
}

tl::expected<PreparedImageRequest, std::string> prepare_image_request(const nlohmann::json& arguments,
                                                                      std::span<const std::string> roots,
                                                                      std::optional<std::string_view> conversation_id) {
  Request request = TRY(read_request(tidied(arguments)));
  TRY(check_fields(request));
  fs::path path = TRY(output_path(request, roots, conversation_id));
  TRY(check_output_path(path, request.output_format));

  // The path had to be worked out first, because output_path and check_output_path read the
  // request that is moved from here.
  PreparedImageRequest prepared{.request = std::move(request), .output_path = std::move(path)};
  // Walks the paths in the request while filling the separate list of loaded images, so the push
  // does not disturb the iteration. Order and duplicates are kept, and the first file that fails
  // ends the call.
  for (const std::string& reference : prepared.request.reference_images) {
    prepared.reference_images.push_back(TRY(load_reference_image(reference, roots)));
  }
  if (prepared.request.mask) {
    prepared.mask = TRY(load_mask(*prepared.request.mask, roots, prepared.reference_images.front()));
  }
  return prepared;
}

}  // namespace tarvo::assistant
