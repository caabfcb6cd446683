/*
 * Turns the text of a release manifest into an UpdateRelease and decides whether that release
 * outranks the running version. Parsing stops at the first member that is missing or of the wrong
 * type, and each failure is worded through one helper so that it carries the same prefix. The
 * version is stored in canonical form, which the later comparison parses again.
 */
#include "desktop/update/update_feed.hpp"

#include "common/json/json_member.hpp"
#include "common/json/json_reader.hpp"
#include "desktop/update/update_version.hpp"

namespace tarvo::desktop {

namespace {

tl::unexpected<std::string> invalid(std::string_view why) {
  return tl::unexpected("invalid update feed: " + std::string(why));
}

}  // namespace

tl::expected<UpdateRelease, std::string> parse_update_feed(std::string_view body) {
  auto parsed = common::parse_json(body);
  if (!parsed) return invalid(parsed.error().message());
  nlohmann::json& feed = *parsed;
  if (!feed.is_object()) return invalid("not an object");

  const nlohmann::json* version = common::json_member(feed, "version");
  if (version == nullptr || !version->is_string()) return invalid("no version");
  std::string_view version_text = version->get_ref<const std::string&>();
  // One leading v is dropped: "v1.2.3" goes to the parser as "1.2.3".
  if (version_text.starts_with('v')) version_text.remove_prefix(1);
  const auto semantic = parse_semantic_version(version_text);
  if (!semantic) return invalid("the version is not a semantic version");

  std::optional<std::string> notes;
  // A missing member and an explicit null both leave the notes empty.
  if (const nlohmann::json* value = common::json_member(feed, "notes"); value != nullptr && !value->is_null()) {
    if (!value->is_string()) return invalid("the notes are not text");
    notes = value->get<std::string>();
  }

  const nlohmann::json* platforms = common::json_member(feed, "platforms");
  if (platforms == nullptr || !platforms->is_object()) return invalid("no platforms");
  const nlohmann::json* entry = common::json_member(*platforms, kUpdatePlatform);
  if (entry == nullptr || !entry->is_object()) {
    return invalid("no package for " + std::string(kUpdatePlatform));
  }
  const nlohmann::json* url = common::json_member(*entry, "url");
  const nlohmann::json* signature = common::json_member(*entry, "signature");
  if (url == nullptr || !url->is_string() || signature == nullptr || !signature->is_string()) {
    return invalid("the package entry needs a url and a signature");
  }

  UpdateRelease release{
      .version = to_string(*semantic),
      .notes = std::move(notes),
      .feed = nlohmann::json(),
      .download_url = url->get<std::string>(),
      .signature = signature->get<std::string>(),
  };
  // The document is moved last: the pointers above lead into it, so the strings have to be copied
  // out first.
  release.feed = std::move(feed);
  return release;
}

bool is_newer_release(const UpdateRelease& release, std::string_view current_version) {
  const auto offered = parse_semantic_version(release.version);
  const auto running = parse_semantic_version(current_version);
  // Equal precedence is not newer, so 1.2.3 offered to a running 1.2.3 gives false.
  return offered && running && compare_precedence(*offered, *running) > 0;
}

}  // namespace tarvo::desktop
