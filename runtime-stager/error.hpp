#pragma once

// The stager's one error type: a fixed text of the stager or the system's
// text of a failing call, reported as "DocumentRuntime component: <text>".

#include "platform/files/checked_fs.hpp"

#include <tl/expected.hpp>

#include <string>
#include <string_view>
#include <utility>

namespace tarvo::runtime_stager {

struct Error {
  std::string text;

  Error(std::string_view fixed_text) : text(fixed_text) {}
  Error(platform::CheckedFsError error) : text(std::move(error.text)) {}

  const std::string& message() const { return text; }
};

template <class T>
using Result = tl::expected<T, Error>;

inline tl::unexpected<Error> fail(std::string_view text) { return tl::unexpected(Error(text)); }

}  // namespace tarvo::runtime_stager
