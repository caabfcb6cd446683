// One generate_image call from the checked request to the saved file; see
// image_generation.hpp.

#include "assistant/image_generation/image_generation.hpp"

#include "account/http_transport.hpp"
#include "account/journal/admission.hpp"
#include "account/journal/images_worker.hpp"
#include "account/journal/journal_store.hpp"
#include "account/signing.hpp"
#include "assistant/image_generation/image_request.hpp"
#include "common/concurrency/channel.hpp"
#include "common/files/atomic_file.hpp"
#include "common/json/json_writer.hpp"
#include "common/os_error.hpp"
#include "common/text/base64.hpp"
#include "common/text/unicode.hpp"
#include "common/try.hpp"
#include "documents/files/authorized_roots.hpp"
#include "documents/images/decode/image_header.hpp"
#include "documents/images/image_decode.hpp"
#include "documents/images/image_file_preview.hpp"

#include <stdlib.h>

#include <fmt/format.h>

#include <filesystem>
#include <memory>
#include <stop_token>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace tarvo::assistant {
namespace {

namespace fs = std::filesystem;

// Sends one prepared image request, as JSON when it has no reference images and as a multipart
// form when it has, and turns the answer into a new file and a result object. image_generate runs
// the stages in a fixed order: prepare, open a journal ticket, sign, exchange, check the image,
// save, delete the journal entry, describe. The first stage that fails ends the call with its
// error text. The ticket is shared with the detached worker started in exchange, which may outlive
// the call. Cancellation is looked at between stages, during the wait and just before the file
// moves into place.
constexpr std::string_view kGenerationsRoute = "/images/generations";
constexpr std::string_view kEditsRoute = "/images/edits";
constexpr std::string_view kBoundarySymbols = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr std::size_t kBoundaryRandomLength = 32;

using Refusal = tl::unexpected<std::string>;

// The bare unexpected converts to an expected of whatever value type the caller returns, so the
// path, image and JSON functions can all use it.
Refusal refuse(std::string_view text) { return tl::unexpected(std::string(text)); }

// The body members in name order, each with its text as a form part would
// carry it; `n` is the number 1.
std::vector<std::pair<std::string_view, std::string>> body_members(const Request& request, std::string_view model) {
  // The JSON body and the form both draw on this list, so a member added here reaches generations
  // and edits alike.
  return {
      {"background", request.background}, {"model", std::string(model)}, {"n", "1"},
      {"output_format", request.output_format}, {"prompt", request.prompt}, {"quality", request.quality},
      {"size", request.size},
  };
}

std::string generation_body(const Request& request, std::string_view model) {
  nlohmann::json body = nlohmann::json::object();
  // The vector is a temporary that lives until the loop ends, so its texts can be moved out
  // instead of copied.
  for (auto& [name, text] : body_members(request, model)) {
    body[std::string(name)] = name == "n" ? nlohmann::json(1) : nlohmann::json(std::move(text));
  }
  return common::write_json(body);
}

// The parts carry the user's prompt and image bytes verbatim; a random
// 32-character boundary does not turn up in them by chance.
std::string form_boundary() {
  std::string boundary = "tarvo-image-form-";
  for (std::size_t i = 0; i < kBoundaryRandomLength; ++i) {
    // The index runs from 0 to 35, as the bound itself is excluded. With the 17-character prefix
    // the boundary comes to 49 characters, under the 70 that multipart allows, and letters, digits
    // and hyphens need no quotes in the Content-Type header.
    boundary += kBoundarySymbols[::arc4random_uniform(kBoundarySymbols.size())];
  }
  return boundary;
}

// The two strings belong together: content_type names the boundary that separates the parts in
// body, so neither can be rebuilt alone.
struct EditForm {
  std::string content_type;
  std::string body;
};

// Built as bytes so that the content digest and the signature cover exactly
// what goes on the wire.
EditForm edit_form(const PreparedImageRequest& prepared, std::string_view model) {
  const std::string boundary = form_boundary();
  std::string body;
  for (const auto& [name, text] : body_members(prepared.request, model)) {
    // The empty line ends the part's headers, and the line break after the text counts as part of
    // the next delimiter, not of the value. With boundary B, `n` becomes "--B", its
    // Content-Disposition line, an empty line and "1".
    body += fmt::format("--{}\r\nContent-Disposition: form-data; name=\"{}\"\r\n\r\n", boundary, name);
    body += text;
    body += "\r\n";
  }
  const auto add_file = [&](std::string_view field, std::string_view file_name, std::string_view media_type,
                            std::string_view bytes) {
    body += fmt::format(
        "--{}\r\nContent-Disposition: form-data; name=\"{}\"; filename=\"{}\"\r\nContent-Type: {}\r\n\r\n", boundary,
        field, file_name, media_type);
    // Appended by length, so zero bytes inside an image survive.
    body += bytes;
    body += "\r\n";
  };
  // The repeated field name makes the files a list in the order the references were given; two go
  // out as reference-0 and reference-1. The mask was measured against the first, so the order must
  // not change.
  for (std::size_t i = 0; i < prepared.reference_images.size(); ++i) {
    const InputImage& image = prepared.reference_images[i];
    add_file("image[]", fmt::format("reference-{}", i), image.media_type, image.bytes);
  }
  // The fixed media type holds because load_mask refuses a mask that is not PNG.
  if (prepared.mask) add_file("mask", "mask.png", "image/png", *prepared.mask);
  // The two hyphens after the boundary mark the end of the whole form, not the start of another
  // part.
  body += fmt::format("--{}--\r\n", boundary);
  return {"multipart/form-data; boundary=" + boundary, std::move(body)};
}

tl::expected<account::HttpRequest, std::string> signed_request(const PreparedImageRequest& prepared,
                                                               const ImageBackendContext& backend,
                                                               const account::JournalTicket& ticket) {
  // The idempotency key comes from the ticket, which ties this HTTP request to the journal entry
  // the worker updates.
  account::HttpRequest request{.method = "POST",
                               .headers = {{"Authorization", "Bearer " + backend.session_token},
                                           {"Idempotency-Key", ticket.request_key()}}};
  // The references alone choose the route. check_fields refuses a mask without them, so the JSON
  // branch has no mask to drop.
  if (prepared.reference_images.empty()) {
    request.url = backend.base_url + std::string(kGenerationsRoute);
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = generation_body(prepared.request, backend.model);
  } else {
    EditForm form = edit_form(prepared, backend.model);
    request.url = backend.base_url + std::string(kEditsRoute);
    request.headers.emplace_back("Content-Type", std::move(form.content_type));
    request.body = std::move(form.body);
  }
  // Comes last because the body must be final when it is signed; a later change to it would no
  // longer match the signature.
  return account::build_managed_request(std::move(request));
}

// Sends on a detached worker and waits for its one message, looking at the
// cancellation flag between waits. After a cancellation the worker runs on
// and still records the outcome in the journal entry; its message is dropped.
account::ImagesResult exchange(account::HttpRequest request, std::shared_ptr<const account::JournalTicket> ticket,
                               const ChatCancellation& cancellation) {
  auto client = std::make_shared<const account::ImagesHttpClient>(
      account::ImagesHttpClient{.timeout = kImageRequestTimeout, .connect_timeout = kImageConnectTimeout});
  auto channel = common::bounded_channel<account::ImagesResult>(1);
  // `results` refers into `channel`, and the stop callback below refers to `results`. Locals are
  // destroyed in reverse order, so the callback is gone before the receiver it closes.
  common::Receiver<account::ImagesResult>& results = channel.second;
  // The job owns the request and shares the client and the ticket, so the thread holds no
  // reference to this call's locals and can go on after the call has returned.
  std::thread([job = account::ImagesRequestJob{std::move(request), std::move(client), std::move(ticket),
                                               std::move(channel.first)}]() mutable {
    account::record_model_request_outcome(std::move(job));
  }).detach();
  // A cancellation closes the channel as it is requested, so the wait ends at
  // once rather than at the next look at the flag.
  const std::stop_callback wake(cancellation.stop_token(), [&results] { results.close(); });
  // A wait that times out matches neither status below and goes round again: at 50 ms a wait, a
  // request that takes a minute makes about 1,200 rounds.
  while (true) {
    // Tested before receiving, so a cancellation already made wins over an answer that is ready.
    if (cancellation.is_cancelled()) return refuse(kImageGenerationCancelledInFlight);
    auto received = results.recv_for(kImageCancellationPoll);
    if (received.status == common::RecvStatus::Value) return std::move(*received.value);
    if (received.status == common::RecvStatus::Closed) {
      // A closed channel has two causes: the callback above closed it, or the worker ended without
      // a message. The flag tells them apart.
      if (cancellation.is_cancelled()) return refuse(kImageGenerationCancelledInFlight);
      return refuse(kImageWorkerStopped);
    }
  }
}

// Looks up a member of the first element of "data" and gives null for any other shape of answer.
// The pointer refers into `response`, so it must not outlive it.
const nlohmann::json* first_data_member(const nlohmann::json& response, std::string_view name) {
  if (!response.is_object()) return nullptr;
  const auto data = response.find("data");
  // The tests run from left to right: element 0 is touched after the array is known to be
  // non-empty, and the lookup below needs that element to be an object.
  if (data == response.end() || !data->is_array() || data->empty() || !(*data)[0].is_object()) return nullptr;
  const auto member = (*data)[0].find(name);
  return member == (*data)[0].end() ? nullptr : &*member;
}

bool is_requested_format(documents::ImageFormat format, std::string_view output_format) {
  return (output_format == "png" && format == documents::ImageFormat::kPng) ||
         (output_format == "jpeg" && format == documents::ImageFormat::kJpeg) ||
         (output_format == "webp" && format == documents::ImageFormat::kWebp);
}

// The image of the answer, checked and decoded.
struct ReturnedImage {
  // The file as the backend encoded it. These bytes are what gets saved; `decoded` serves the
  // preview and the reported width and height.
  std::string bytes{};
  documents::ImageFormat format = documents::ImageFormat::kPng;
  documents::RgbaImage decoded{};
  std::string data_url{};
};

// Runs the cheaper checks first: base64, size, format from the bytes, match with the request, and
// then the full pixel decode. Nothing has been written when one of them fails.
tl::expected<ReturnedImage, std::string> returned_image(const nlohmann::json& response,
                                                        std::string_view output_format) {
  const nlohmann::json* encoded = first_data_member(response, "b64_json");
  if (encoded == nullptr || !encoded->is_string()) return refuse(kNoImageBytes);
  auto decoded_bytes = common::base64_decode(encoded->get_ref<const std::string&>());
  if (!decoded_bytes) return refuse(kInvalidImageBase64);
  // Counts decoded bytes, not base64 text: exactly 52,428,800 bytes pass, one more is refused.
  if (decoded_bytes->size() > kMaxGeneratedImageBytes) return refuse(kGeneratedImageTooLarge);
  ReturnedImage image{.bytes = std::string(decoded_bytes->begin(), decoded_bytes->end())};
  // `image.bytes` already holds a copy. Dropping this one before the pixel decode avoids keeping
  // up to 50 MiB twice.
  decoded_bytes->clear();
  decoded_bytes->shrink_to_fit();

  const auto format = documents::detect_image_format_or_text(image.bytes);
  if (!format) return tl::unexpected(fmt::format("{}{}", kInvalidImageData, format.error()));
  if (!is_requested_format(*format, output_format)) return refuse(kImageFormatMismatch);
  image.format = *format;
  auto pixels = documents::decode_rgba_image(image.bytes);
  if (!pixels) return tl::unexpected(fmt::format("{}{}", kCorruptImageData, pixels.error()));
  image.decoded = std::move(*pixels);
  // Made before saving, so that a failure here leaves no file.
  image.data_url = TRY(documents::encode_image_preview(image.decoded));
  return image;
}

tl::expected<fs::path, std::string> save_image(const fs::path& output_path, std::string_view bytes,
                                               std::span<const std::string> roots,
                                               const ChatCancellation& cancellation) {
  // The roots may have changed while the request ran.
  const fs::path path = TRY(documents::require_absolute_tool_path(common::lossy_utf8(output_path.native()), roots));
  // Both halves are needed: a folder to create and a name to place in it. A path such as "/" has
  // no file name and stops here.
  const fs::path parent = path.parent_path();
  if (parent.empty() || !path.has_filename()) return refuse(kOutputHasNoParent);
  std::error_code error;
  // Folders that already exist are no error, so this also serves the second image of a chat.
  fs::create_directories(parent, error);
  if (error) return tl::unexpected(common::os_error_text(error.value()));
  const auto cancelled = [&cancellation] { return cancellation.is_cancelled(); };
  // The bytes go to a temporary file first and are then moved to the final name. The flag is
  // looked at before that move, so a late cancellation still leaves no finished image.
  auto placed = common::place_new_file(path, bytes, {.temp_prefix = ".tmp", .stop_before_move = cancelled});
  if (!placed) {
    // Each stage has its own text: a stop reads as a cancellation, a failed move gets the "could
    // not save" prefix, and a write error is passed on unchanged.
    switch (placed.error().stage) {
      case common::NewFileStage::kStopped: return refuse(kImageGenerationCancelled);
      case common::NewFileStage::kMove:
        return tl::unexpected(fmt::format("{}{}", kCouldNotSaveImage, placed.error().text));
      case common::NewFileStage::kWrite: return tl::unexpected(std::move(placed.error().text));
    }
  }
  return path;
}

nlohmann::json copied_or_null(const nlohmann::json* value) { return value != nullptr ? *value : nlohmann::json(); }

nlohmann::json result_object(const PreparedImageRequest& prepared, const fs::path& path, const ReturnedImage& image,
                             const nlohmann::json& response, std::string_view model) {
  const std::string path_text = common::lossy_utf8(path.native());
  // An answer that is not an object has already failed in returned_image; the test keeps find to
  // objects, and end() then stands for "no usage".
  const auto usage = response.is_object() ? response.find("usage") : response.end();
  // Members without a value are sent as null, so the result has the same set of names for each
  // image. array() keeps the single path a list.
  return {
      {"__inject_image_data_url", true},
      {"action", prepared.reference_images.empty() ? "generate" : "edit"},
      {"artifacts", nlohmann::json::array({path_text})},
      {"bytes", image.bytes.size()},
      {"data_url", image.data_url},
      {"height", image.decoded.height},
      {"image_context", kGeneratedImageContext},
      {"media_type", documents::image_media_type(image.format)},
      {"model", model},
      {"path", path_text},
      {"revised_prompt", copied_or_null(first_data_member(response, "revised_prompt"))},
      {"status", "generated"},
      {"usage", usage != response.end() ? *usage : nlohmann::json()},
      {"width", image.decoded.width},
  };
}

}  // namespace

tl::expected<nlohmann::json, std::string> image_generate(const nlohmann::json& arguments,
                                                         std::span<const std::string> roots,
                                                         std::optional<std::string_view> conversation_id,
                                                         const ImageBackendContext& backend,
                                                         const ChatCancellation& cancellation) {
  // Bad arguments and unreadable input files end the call here, before a journal entry exists and
  // before anything is sent.
  const PreparedImageRequest prepared = TRY(prepare_image_request(arguments, roots, conversation_id));
  if (cancellation.is_cancelled()) return refuse(kImageGenerationCancelled);

  // From here on the journal entry stands until the image is saved: every
  // failure below leaves it as last recorded, so an uncertain charge is never
  // repeated by itself.
  auto ticket = std::make_shared<const account::JournalTicket>(TRY(account::send_managed_request_journaled(
      account::kJournalScopeImageGeneration, account::kUnresolvedImageDispatchKey, backend.session_token)));
  account::HttpRequest request = TRY(signed_request(prepared, backend, *ticket));
  // The ticket is copied, not moved, because its entry is deleted below after the save.
  const nlohmann::json response = TRY(exchange(std::move(request), ticket, cancellation));

  const ReturnedImage image = TRY(returned_image(response, prepared.request.output_format));
  // Catches a cancellation that came while the image was being received or decoded, before any
  // folder is created.
  if (cancellation.is_cancelled()) return refuse(kImageGenerationCancelled);
  const fs::path saved = TRY(save_image(prepared.output_path, image.bytes, roots, cancellation));
  // Has to follow the save: deleted earlier, the entry would be gone although a failed save had
  // left no image to show for the request.
  TRY(account::journal_delete_request(*ticket));
  return result_object(prepared, saved, image, response, backend.model);
}

}  // namespace tarvo::assistant
