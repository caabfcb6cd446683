#pragma once

// The update feed: a JSON release manifest with the version on offer, its
// release notes and, per platform, the package's download URL and minisign
// signature.
//
//   {"version": "1.2.3", "notes": "...", "pub_date": "2025-01-02T03:04:05Z",
//    "notes_i18n": {"en": "...", "zh-CN": "..."},
//    "platforms": {"windows-x86_64": {"url": "https://...", "signature": "..."}}}

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::desktop {

// The feed is served for Windows only, and its x64 installer is the one
// package it offers.
inline constexpr std::string_view kUpdatePlatform = "windows-x86_64";
// Larger feeds are refused while they arrive.
inline constexpr std::size_t kUpdateFeedLimit = std::size_t{1} << 20;

// The release a feed offers.
struct UpdateRelease {
  std::string version;  // canonical semantic version text
  std::optional<std::string> notes;
  nlohmann::json feed;  // the whole document
  std::string download_url;
  std::string signature;  // Base64 of the package's minisign signature file
};

// The release of a well-formed feed, or why the feed is not one: not JSON,
// no semantic "version" (a leading "v" is allowed), "notes" neither a string
// nor null, or no entry for kUpdatePlatform with a string "url" and
// "signature".
tl::expected<UpdateRelease, std::string> parse_update_feed(std::string_view body);

// Whether `release` is newer than the running `current_version`; false when
// the running version cannot be read.
bool is_newer_release(const UpdateRelease& release, std::string_view current_version);

}  // namespace tarvo::desktop
