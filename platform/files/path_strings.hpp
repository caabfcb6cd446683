#pragma once

// Path URIs as native path text and back: reading an absolute path string
// of either convention, rendering a URI in a chosen convention, the display
// text of a URI, and the check that a URI may stand in a configuration file
// (no glob characters, nothing that the path text could not say again).

#include "platform/files/path_uri.hpp"

#include <tl/expected.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace tarvo::platform {

class ApiPathStringError {
 public:
  enum class Kind {
    kOpaquePathNotRecoverable,  // text: the URI
    kPathNotRenderable,         // text: the URI
    kPathNotAbsolute,           // text: the input
    kUnsupportedConfigurationPath,  // text: the rendered path
    kInvalidPathUri,
  };

  ApiPathStringError(Kind kind, std::string text, std::optional<PathConvention> convention)
      : kind_(kind), text_(std::move(text)), convention_(convention) {}
  explicit ApiPathStringError(PathUriError error)
      : kind_(Kind::kInvalidPathUri), uri_error_(std::move(error)) {}

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  const std::optional<PathConvention>& convention() const { return convention_; }
  std::string message() const;

 private:
  Kind kind_;
  std::string text_;
  std::optional<PathConvention> convention_;
  std::optional<PathUriError> uri_error_;
};

// The convention read from the shape of the text: two separators, or a
// drive, a colon and a separator, are Windows; a leading "/" is POSIX.
tl::expected<PathUri, ApiPathStringError> path_uri_from_absolute_string(std::string_view text);

// Native text of `uri` in `convention` (the URI's own convention is not
// consulted).
tl::expected<std::string, ApiPathStringError> render_path_uri(const PathUri& uri, PathConvention convention);

// The rendered text in the URI's own convention, else the URI text.
std::string path_uri_display_string(const PathUri& uri);

std::optional<ApiPathStringError> check_config_path_uri(const PathUri& uri, PathConvention convention);
std::optional<ApiPathStringError> check_config_path_text(std::string_view text, PathConvention convention);

}  // namespace tarvo::platform
