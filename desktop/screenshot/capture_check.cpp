/*
 * Remembers in one app setting the identity a capture check was recorded for, and tells whether a
 * given identity is that one. Each call holds the store's lock until it returns.
 */
#include "desktop/screenshot/capture_check.hpp"

#include "memory/app_settings.hpp"

namespace tarvo::desktop {

tl::expected<bool, std::string> read_capture_check(const SharedStore& reader, std::string_view identity) {
  auto guard = reader.lock();
  if (!guard) return tl::unexpected(guard.error().message());
  auto stored = memory::get_app_setting((*guard)->connection, kCaptureCheckSetting);
  if (!stored) return tl::unexpected(memory::fmt_memory_error(stored.error()));
  // A setting never written counts as false, not as an error, and so does any other identity,
  // since the texts must match exactly.
  return stored->has_value() && **stored == identity;
}

tl::expected<void, std::string> record_capture_check(std::string_view identity, const SharedStore& writer) {
  auto guard = writer.lock();
  if (!guard) return tl::unexpected(guard.error().message());
  if (auto written = memory::set_app_setting((*guard)->connection, kCaptureCheckSetting, identity); !written) {
    return tl::unexpected(memory::fmt_memory_error(written.error()));
  }
  return {};
}

}  // namespace tarvo::desktop
