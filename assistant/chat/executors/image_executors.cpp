// The image tools' executors; see image_executors.hpp.

#include "assistant/chat/executors/image_executors.hpp"

#include "assistant/chat/executors/tool_path.hpp"
#include "common/files/regular_file.hpp"
#include "common/text/ascii.hpp"
#include "common/text/unicode.hpp"
#include "documents/files/authorized_roots.hpp"
#include "documents/files/reindex_written_file.hpp"
#include "documents/image_assets/image_asset.hpp"
#include "documents/image_assets/page_sources.hpp"
#include "documents/image_assets/public_fetch.hpp"
#include "documents/images/decode/decode_work.hpp"
#include "documents/images/decode/image_header.hpp"
#include "documents/images/image_decode.hpp"
#include "documents/images/model_image_preview.hpp"
#include "documents/images/shown_picture.hpp"
#include "documents/images/tool_output_images.hpp"
#include "documents/pdf_assets/pdf_asset_extract.hpp"
#include "documents/writers/file_via_temp.hpp"
#include "store/audit.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

namespace tarvo::assistant {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Each row holds a lower-case extension and then its media type. run_view_image matches the first
// column and reports the second, so a new extension must be added in lower case, the form
// file_extension returns.
constexpr std::string_view kViewableTypes[][2] = {
    {"png", "image/png"}, {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"}, {"gif", "image/gif"}, {"webp", "image/webp"}};

// Gives nothing for arguments that are no object, for an absent member and for one of another
// type. A call with {"path": 5} therefore gets the same "required" error as a call without a path.
std::optional<std::string> string_member(const json& arguments, const char* name) {
  if (!arguments.is_object()) return std::nullopt;
  const auto found = arguments.find(name);
  if (found == arguments.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// Only the JSON boolean true allows replacing a file; "true" as text or the number 1 counts as
// false.
bool overwrite_flag(const json& arguments) {
  if (!arguments.is_object()) return false;
  const auto found = arguments.find("overwrite");
  return found != arguments.end() && found->is_boolean() && found->get<bool>();
}

// The lower-cased text after the last dot of the file name: "Photo.JPG" gives "jpg" and "a.tar.gz"
// gives "gz". A name whose only dot comes first, such as ".png", has no extension, and "scan."
// gives an empty one.
std::string file_extension(const fs::path& path) {
  const std::string name = path.filename().string();
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  return common::ascii_lower(std::string_view(name).substr(dot + 1));
}

// lstat looks at the entry itself, so a symbolic link counts as existing even when its target is
// gone.
bool exists_at(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// Records a file change under the given operation name. Callers run it once the file is written,
// and each decides how to word a failure.
tl::expected<void, std::string> audit_write(store::Connection& connection, std::string_view operation,
                                            const std::string& path) {
  auto audited = documents::with_store(connection, [&](store::Store& store) {
    return store::insert_audit_log(store, store::AuditKind::FileMutation, std::nullopt, std::nullopt,
                                   {{"operation", operation}, {"path", path}, {"source", "assistant_chat"}});
  });
  if (!audited) return tl::unexpected(audited.error().message());
  return {};
}

// The width and height of an image file's content, whatever its name says.
tl::expected<std::pair<std::uint32_t, std::uint32_t>, std::string> image_dimensions(std::string_view bytes) {
  auto format = documents::detect_image_format_or_text(bytes);
  if (!format) return tl::unexpected(format.error());
  // These formats give their size from the header alone, without decoding pixels. Any other
  // detected format, such as GIF, takes the slower way below.
  if (*format == documents::ImageFormat::kPng || *format == documents::ImageFormat::kJpeg || *format == documents::ImageFormat::kWebp) {
    auto header = documents::read_image_header(bytes, *format);
    if (!header) return tl::unexpected(header.error());
    return std::pair{header->width, header->height};
  }
  // The decode the preview that follows shares.
  auto shown = documents::shown_picture(bytes);
  if (!shown) return tl::unexpected(shown.error());
  return std::pair{(*shown)->full_width, (*shown)->full_height};
}

// The PDF branch of run_download_image. It uses the main URL only, so alternate_urls has no
// effect, and it returns no preview, just a hint about the next tool to call.
tl::expected<json, std::string> save_report(store::Connection& connection, const json& arguments,
                                            const fs::path& destination, const std::string& url_text) {
  const bool overwrite = overwrite_flag(arguments);
  // Checked before the fetch, so a refused destination costs no download. The flag also goes to
  // the write, which happens later.
  if (exists_at(destination) && !overwrite) {
    return tl::unexpected(std::string("Report already exists. Inspect the saved PDF or choose a fresh path."));
  }
  auto url = documents::parse_source_url(url_text);
  if (!url) return tl::unexpected(url.error());
  auto resource = documents::fetch_public_resource(*url, documents::image_fetch_network());
  if (!resource) return tl::unexpected(resource.error());
  const std::string& body = resource->body;
  // The content decides, not the URL or the declared type: a web page served in place of the
  // report lacks the "%PDF-" signature and is refused before anything is written. A body of
  // exactly kMaxPdfReportBytes is still accepted.
  if (body.size() < 5 || body.size() > documents::kMaxPdfReportBytes || !body.starts_with("%PDF-")) {
    return tl::unexpected(std::string(documents::kExpectedPdfReport));
  }
  auto written = documents::write_file_via_temp(destination, body, overwrite);
  if (!written) return tl::unexpected(written.error());
  const std::string path = destination.string();
  // The report is already on disk here, so an audit error returns with the file in place.
  if (auto audited = audit_write(connection, "download_report", path); !audited) {
    return tl::unexpected(audited.error());
  }
  // source_url repeats the text that was asked for, while asset_url comes from the fetched
  // resource, so the two can differ.
  return json{{"asset_url", resource->url.serialize()}, {"bytes", body.size()},   {"kind", "source_pdf"},
              {"next", kSavedReportNext},                {"source_path", path},    {"source_url", url_text}};
}

// Lists the sources to try, the main URL first and the alternates in their given order. Repeats
// are dropped: main "a" with alternates "b", "a", "b" gives "a", "b".
tl::expected<std::vector<std::string>, std::string> image_candidates(const json& arguments, const std::string& url) {
  std::vector<std::string> candidates{url};
  const auto alternates = arguments.find("alternate_urls");
  if (alternates == arguments.end() || alternates->is_null()) return candidates;
  // The limit counts entries before repeats are dropped, so four copies of one URL are refused as
  // well.
  if (!alternates->is_array() || alternates->size() > kMaxAlternateSources) {
    return tl::unexpected(std::string("provide up to three alternative image sources"));
  }
  // All entries are checked before the first is read, so the get below cannot meet another type
  // and throw.
  for (const json& alternate : *alternates) {
    if (!alternate.is_string()) return tl::unexpected(std::string("alternative source must be a URL"));
  }
  for (const json& alternate : *alternates) {
    std::string text = alternate.get<std::string>();
    if (std::find(candidates.begin(), candidates.end(), text) == candidates.end()) candidates.push_back(std::move(text));
  }
  return candidates;
}

}  // namespace

tl::expected<std::optional<std::uint32_t>, std::string> positive_u32_arg(const json& arguments,
                                                                         std::string_view name) {
  if (!arguments.is_object()) return std::nullopt;
  const auto found = arguments.find(name);
  if (found == arguments.end() || found->is_null()) return std::nullopt;
  // The lower bound is tested on the signed value, so -3 fails there and the upper comparison sees
  // positive numbers only. An unsigned value too large for int64 turns negative and fails the same
  // test. 4294967296 fails the upper bound, and 2.0 is refused because it is stored as a float.
  const bool in_range = found->is_number_integer() && found->get<std::int64_t>() >= 1 &&
                        (found->is_number_unsigned() ? found->get<std::uint64_t>() : found->get<std::int64_t>()) <=
                            4'294'967'295;
  if (!in_range) return tl::unexpected("Invalid " + std::string(name));
  return static_cast<std::uint32_t>(found->get<std::uint64_t>());
}

// Runs the cheap checks first: path, extension and size, then the read, the dimensions and a trial
// decode. The file's bytes are loaded only once its name and size are acceptable.
tl::expected<json, std::string> run_view_image(store::Connection& connection, const json& arguments) {
  const auto argument = string_member(arguments, "path");
  if (!argument) return tl::unexpected(std::string("`path` required"));
  auto roots = documents::load_authorized_roots(connection);
  if (!roots) return tl::unexpected(roots.error());
  auto path = documents::require_absolute_read_path(*argument, *roots);
  if (!path) return tl::unexpected(path.error());
  struct stat info {};
  if (::stat(path->c_str(), &info) != 0) return tl::unexpected(unusable_path_text("image", *path, errno));
  const std::string extension = file_extension(*path);
  const auto type = std::find_if(std::begin(kViewableTypes), std::end(kViewableTypes),
                                 [&](const auto& row) { return row[0] == extension; });
  if (type == std::end(kViewableTypes)) {
    return tl::unexpected("`." + extension + "` is not a viewable image. Supported: png, jpg, jpeg, gif, webp.");
  }
  if (::stat(path->c_str(), &info) != 0) return tl::unexpected(unusable_path_text("image", *path, errno));
  const auto size = static_cast<std::uint64_t>(info.st_size);
  // The limit is inclusive: 12582912 bytes passes, while 13631488 bytes is refused as "13.0 MB".
  if (size > kMaxViewedImageBytes) {
    return tl::unexpected(fmt::format(
        "image is {:.1f} MB — too large to load (limit 12 MB). Ask the user to downscale it first.",
        static_cast<double>(size) / 1'048'576.0));
  }
  // The read gets the limit again because the size above came from a separate stat call, and the
  // file may change in between.
  auto bytes = common::read_regular_file(*path, kMaxViewedImageBytes);
  if (!bytes) return tl::unexpected(bytes.error().message);
  auto dimensions = image_dimensions(*bytes);
  if (!dimensions) return tl::unexpected("invalid or unsupported image data: " + dimensions.error());
  if (dimensions->first == 0 || dimensions->second == 0) return tl::unexpected(std::string("image has no pixels"));
  // A header can be whole over data that cannot make its picture: only a
  // picture that decodes is "loaded", so the model is never told to look
  // again at one that never will.
  if (auto undecodable = documents::preview_decode_failure(*bytes)) {
    // This text goes back without the prefix used below, which would put the blame on the image
    // data.
    if (*undecodable == documents::kDecodeStopped) return tl::unexpected(std::move(*undecodable));
    return tl::unexpected("invalid or unsupported image data: " + *undecodable);
  }
  // The result holds no pixels, only the flag, the path and facts about the file. The bytes member
  // is the size stat reported.
  return json{{"__inject_image", true},
              {"bytes", size},
              {"media_type", (*type)[1]},
              {"path", path->string()},
              {"status", "loaded"}};
}

// Settles the destination before any network access, then saves either a report or an image.
// Sources are tried only after every argument they depend on has been read.
tl::expected<json, std::string> run_download_image(store::Connection& connection, const json& arguments) {
  auto roots = documents::load_authorized_roots(connection);
  if (!roots) return tl::unexpected(roots.error());
  const auto path_argument = string_member(arguments, "path");
  if (!path_argument) return tl::unexpected(std::string("path required"));
  auto destination = resolve_tool_path(*path_argument, *roots, false);
  if (!destination) return tl::unexpected(destination.error());
  const auto url = string_member(arguments, "url");
  if (!url) return tl::unexpected(std::string("url required"));
  // The destination's extension makes the choice, not the URL: "q3.PDF" is saved as a report,
  // since file_extension lowers the case.
  if (file_extension(*destination) == "pdf") return save_report(connection, arguments, *destination, *url);
  auto candidates = image_candidates(arguments, *url);
  if (!candidates) return tl::unexpected(candidates.error());
  auto result = documents::acquire_image_asset(*candidates, *destination, overwrite_flag(arguments), documents::image_fetch_network());
  if (!result) return tl::unexpected(result.error());
  (void)documents::reindex_written_file(connection, *destination);
  // The outcome of the reindexing is dropped, but an audit failure ends the call. Its text says
  // that the image was saved, so the caller knows the file exists.
  if (auto audited = audit_write(connection, "download_image", destination->string()); !audited) {
    return tl::unexpected("image saved but audit failed: " + audited.error());
  }
  documents::inject_downloaded_image(*result);
  return result;
}

// Reads a public page and writes nothing, which is why the connection has no name and no audit
// entry is made.
tl::expected<json, std::string> run_discover_image_sources(store::Connection&, const json& arguments) {
  const auto url_text = string_member(arguments, "url");
  if (!url_text) return tl::unexpected(std::string("url required"));
  auto url = documents::parse_source_url(*url_text);
  if (!url) return tl::unexpected(url.error());
  auto resource = documents::fetch_public_resource(*url, documents::image_fetch_network());
  if (!resource) return tl::unexpected(resource.error());
  // A URL that leads straight to a PDF is itself the report, so its address is the whole answer.
  // This comes before the page checks, which would refuse it for its type.
  if (resource->body.size() >= 5 && resource->body.starts_with("%PDF-")) {
    return json{{"report_urls", json::array({resource->url.serialize()})}};
  }
  // Looks for "html" anywhere in the lower-cased type, so "Text/HTML; charset=utf-8" and
  // "application/xhtml+xml" both pass. A page of exactly 3145728 bytes is still accepted.
  if (common::ascii_lower(resource->content_type).find("html") == std::string::npos ||
      resource->body.size() > kMaxDiscoveredPageBytes) {
    return tl::unexpected(std::string("Use a public HTML source page up to 3 MiB"));
  }
  // Pages in other encodings are refused, not converted. nlohmann::json by default throws when it
  // writes out a string that is not UTF-8, so such text must not get into the result.
  if (!common::is_valid_utf8(resource->body)) return tl::unexpected(std::string("Cannot decode this source page"));
  // The fetched resource's URL is passed along, not the text the caller gave.
  return documents::collect_page_image_sources(resource->body, resource->url);
}

// Resolves both paths and reads the page numbers before the PDF is touched, so a bad argument is
// reported without any extraction.
tl::expected<json, std::string> run_inspect_pdf_images(store::Connection& connection, const json& arguments) {
  auto roots = documents::load_authorized_roots(connection);
  if (!roots) return tl::unexpected(roots.error());
  const auto source_argument = string_member(arguments, "source_path");
  if (!source_argument) return tl::unexpected(std::string("source_path required"));
  auto source = resolve_tool_path(*source_argument, *roots, true);
  if (!source) return tl::unexpected(source.error());
  const auto path_argument = string_member(arguments, "path");
  if (!path_argument) return tl::unexpected(std::string("path required"));
  auto destination = resolve_tool_path(*path_argument, *roots, false);
  if (!destination) return tl::unexpected(destination.error());
  // Compares the paths part by part, so "/w/a.pdf" and "/w//a.pdf" count as the same. A call
  // naming one path twice would otherwise aim the picture at the report it comes from.
  if (std::equal(source->begin(), source->end(), destination->begin(), destination->end())) {
    return tl::unexpected(std::string("Choose a separate PNG destination"));
  }
  const auto mode = string_member(arguments, "mode");
  if (!mode) return tl::unexpected(std::string("mode required"));
  auto page = positive_u32_arg(arguments, "page");
  if (!page) return tl::unexpected(page.error());
  // The outer result tells an invalid number from a valid argument, the inner optional an absent
  // one. Only page must be present; end_page and object_id are passed on empty when they are left
  // out.
  if (!*page) return tl::unexpected(std::string("page required"));
  auto end_page = positive_u32_arg(arguments, "end_page");
  if (!end_page) return tl::unexpected(end_page.error());
  auto object_id = positive_u32_arg(arguments, "object_id");
  if (!object_id) return tl::unexpected(object_id.error());
  // The mode goes on as plain text; this function checks only that it was given.
  auto result = documents::pdf_asset_extract({.source = *source,
                                   .destination = *destination,
                                   .mode = *mode,
                                   .page = **page,
                                   .end_page = *end_page,
                                   .object_id = *object_id,
                                   .overwrite = overwrite_flag(arguments)});
  if (!result) return tl::unexpected(result.error());
  if (auto audited = audit_write(connection, "inspect_pdf_images", destination->string()); !audited) {
    return tl::unexpected(audited.error());
  }
  // Runs after the audit, so a call that fails there returns the error alone, with no preview.
  documents::inject_downloaded_image(*result);
  (*result)["review_required"] = kPdfInspectionReview;
  return result;
}

}  // namespace tarvo::assistant
