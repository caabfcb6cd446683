#include "cua/service/observation/semantic_element.hpp"

#include "common/crypto/blake3.hpp"
#include "common/text/unicode.hpp"

#include <fmt/format.h>

#include <cmath>

namespace tarvo::cua::service {
namespace {

bool is_control(char32_t c) { return c < 32 || (c >= 127 && c <= 159); }

// A float the way a debugger shows it: always with a fractional part.
std::string float_text(double value) {
  if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 1e16) {
    return fmt::format("{:.1f}", value);
  }
  return fmt::format("{}", value);
}

}  // namespace

std::string bounded_display_text(std::string_view text) {
  std::string out(common::scalar_prefix(text, kDisplayCharacters));
  for (char& c : out) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return out;
}

std::pair<std::string, bool> sanitize_name_text(const std::optional<std::string>& name) {
  if (!name) return {"", false};
  std::string shown = bounded_display_text(*name);
  const bool exact = shown == *name && name->size() <= kExactBytes;
  return {std::move(shown), exact};
}

bool usable_identifier(std::string_view text) {
  bool all_space = true;
  for (std::size_t at = 0; at < text.size();) {
    const char32_t c = common::next_scalar(text, at);
    if (is_control(c)) return false;
    if (!common::is_white_space(c)) all_space = false;
  }
  return !all_space;
}

std::pair<std::string, bool> sanitize_automation_id(std::string_view automation_id) {
  std::string shown = bounded_display_text(automation_id);
  const bool exact = automation_id.size() <= kExactBytes && shown == automation_id &&
                     (automation_id.empty() || usable_identifier(automation_id));
  return {std::move(shown), exact};
}

std::string window_bounds_text(const platform::WindowBounds& bounds) {
  return fmt::format("WindowBounds {{ x: {}, y: {}, width: {}, height: {} }}", float_text(bounds.x),
                     float_text(bounds.y), float_text(bounds.width), float_text(bounds.height));
}

std::uint64_t observation_revision_of(const std::vector<SemanticElement>& elements) {
  common::Blake3Hasher hasher;
  bool first = true;
  for (const SemanticElement& e : elements) {
    if (!first) hasher.update(std::string_view("\n"));
    first = false;
    hasher.update(fmt::format("{}|{}|{}|{}|{}|{}|{}", e.runtime_id, e.role, e.name, e.automation_id, e.value,
                              e.enabled ? "true" : "false", window_bounds_text(e.bounds)));
  }
  const common::Blake3Hash hash = hasher.finish();
  std::uint64_t revision = 0;
  for (int i = 7; i >= 0; --i) revision = (revision << 8) | hash[static_cast<std::size_t>(i)];
  return revision;
}

}  // namespace tarvo::cua::service
