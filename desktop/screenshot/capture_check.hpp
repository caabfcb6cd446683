#pragma once

// Whether screen capture has been shown to work for the build that is
// running: a successful verification stores the build's identity (path, size
// and last-write time of the program file), so replacing or touching the
// program file makes the check due again without any write.

#include "desktop/store/shared_store.hpp"

#include <tl/expected.hpp>

#include <string>
#include <string_view>

namespace tarvo::desktop {

inline constexpr std::string_view kCaptureCheckSetting = "desktop.capture-check.v1";

// True exactly when the stored identity equals `identity` byte for byte.
// Fails with the poisoned-lock text or the memory store's error text.
tl::expected<bool, std::string> read_capture_check(const SharedStore& reader, std::string_view identity);

// Stores `identity` as verified (the body of `desktop_verify_capture`).
tl::expected<void, std::string> record_capture_check(std::string_view identity, const SharedStore& writer);

}  // namespace tarvo::desktop
