#pragma once

// How a file tool's path argument becomes a checked path: an absolute path
// (after "~" expansion) must lie within an authorised root; a relative one is
// looked for under every root and must name exactly one place.

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace tarvo::assistant {

inline constexpr std::string_view kNoRootForRelativePath = "no authorized root can resolve the relative path";

// The checked path (as require_absolute_tool_path gives it), or the message
// the tool returns to the model. `must_exist` is set for paths a tool reads
// and clear for paths it creates: then every root folder is a candidate for
// a relative path, found there or not (a root that is a file, an
// attachment's copy, never is). The argument is shown as given.
tl::expected<std::filesystem::path, std::string> resolve_tool_path(std::string_view argument,
                                                                   std::span<const std::string> roots,
                                                                   bool must_exist);

// Why a checked path cannot be used, after the system's status of it failed
// with `error_number` (0: it found nothing there): "{what} does not exist:
// {path}" when nothing is there, else "cannot use {path}: " and the
// program's words for the cause (path_error_text).
std::string unusable_path_text(std::string_view what, const std::filesystem::path& path, int error_number);

// The string argument `key` resolved as above; `missing` when the arguments
// hold no string of that name (or are no object).
tl::expected<std::filesystem::path, std::string> resolve_path_argument(const nlohmann::json& arguments,
                                                                       std::string_view key, std::string_view missing,
                                                                       std::span<const std::string> roots,
                                                                       bool must_exist);

// The argument `key` when it is a non-negative integer, else `fallback`
// (also for a negative or fractional number).
std::uint64_t unsigned_argument(const nlohmann::json& arguments, std::string_view key, std::uint64_t fallback);

// True only when the argument `key` is the JSON value true.
bool true_argument(const nlohmann::json& arguments, std::string_view key);

// Whether the final component of a destination the tool creates carries
// `extension` (any ASCII letter case) after its last "." with a name before
// it: "Deck.PPTX" does, ".pptx", ".." and "deck.ppt" do not.
bool destination_has_extension(const std::filesystem::path& destination, std::string_view extension);

}  // namespace tarvo::assistant
