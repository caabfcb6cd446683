#include "cua/service/observation/element_text.hpp"

#include "common/text/unicode.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tarvo::cua::service {
namespace {

std::string identity_key(const SemanticObservation& observation, const SemanticElement& element) {
  return fmt::format("{}:{}:{}:{}", observation.pid, observation.window, observation.identity.creation,
                     element.runtime_id);
}

bool shown_plainly(char32_t c) {
  if (c == ' ') return true;
  if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_GRAPHEME_EXTEND)) return false;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return false;
    default:
      return true;
  }
}

// A text in double quotes with the escapes a debugger shows: \\ \" \t \r
// \n \0 by name, other unprintable or combining characters as \u{hex}.
std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = at;
    const char32_t c = common::next_scalar(text, at);
    switch (c) {
      case '\\': out += "\\\\"; continue;
      case '"': out += "\\\""; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    if (shown_plainly(c)) {
      out.append(text.substr(start, at - start));
    } else {
      out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    }
  }
  out += '"';
  return out;
}

std::string rounded(float value) { return fmt::format("{:.0f}", std::nearbyint(value)); }

}  // namespace

tl::expected<void, std::string> assign_element_id(ElementIdRegistry& registry, SemanticObservation& observation) {
  if (observation.elements.empty()) {
    registry.keys.clear();
    registry.previous_lines.clear();
    return {};
  }
  if (observation.truncation || registry.keys.size() > kMaxRegistryKeys) {
    registry.keys.clear();
    registry.previous_lines.clear();
  }
  for (SemanticElement& element : observation.elements) {
    std::string key = identity_key(observation, element);
    if (const auto found = registry.keys.find(key); found != registry.keys.end()) {
      element.index = found->second;
      continue;
    }
    if (registry.next_index > kLastElementIndex) return tl::unexpected(std::string("AT-SPI IDs exhausted"));
    element.index = registry.next_index++;
    registry.keys.emplace(std::move(key), element.index);
  }
  return {};
}

std::string element_line(const SemanticElement& e, const ImageFrame& frame) {
  const float sx = frame.image_width / std::max(frame.capture_width, 1.0f);
  const float sy = frame.image_height / std::max(frame.capture_height, 1.0f);
  const float x = (static_cast<float>(e.bounds.x) - frame.capture_left) * sx;
  const float y = (static_cast<float>(e.bounds.y) - frame.capture_top) * sy;
  const float w = static_cast<float>(e.bounds.width) * sx;
  const float h = static_cast<float>(e.bounds.height) * sy;
  const std::string indent(2 * std::min<std::size_t>(e.depth, 12), ' ');
  return fmt::format("{}[{}] {} name={} automation_id={} value={} enabled={} bounds=({},{},{},{})", indent, e.index,
                     e.role, debug_quoted(e.name), debug_quoted(e.automation_id), debug_quoted(e.value),
                     e.enabled ? "true" : "false", rounded(x), rounded(y), rounded(w), rounded(h));
}

tl::expected<std::string, std::string> ui_tree_diff_text(ElementIdRegistry& registry, SemanticObservation& observation,
                                                         const ImageFrame& frame, bool disable_diff) {
  if (auto numbered = assign_element_id(registry, observation); !numbered) return tl::unexpected(numbered.error());
  std::map<std::uint32_t, std::string> lines;
  for (const SemanticElement& element : observation.elements) lines[element.index] = element_line(element, frame);

  std::vector<std::string> out;
  out.push_back(fmt::format("AT-SPI: {} pid={} revision={}", observation.app_name, observation.pid,
                            observation.revision));
  if (observation.truncation) {
    out.push_back(fmt::format("AT-SPI partial snapshot ({}); omitted controls are unknown, not absent. Re-observe "
                              "before relying on completeness.",
                              *observation.truncation));
  } else if (observation.elements.empty()) {
    out.emplace_back(
        "Screenshot-only: AT-SPI traversal completed without exposed controls. No element indices are "
        "available; do not reuse earlier indices. Use the current application-window image for visual targeting. "
        "Keyboard and paste remain subject to focus and password protection.");
  }
  if (!observation.elements.empty()) {
    if (disable_diff || registry.previous_lines.empty()) {
      for (const auto& [index, line] : lines) out.push_back(line);
    } else {
      for (const auto& [index, line] : lines) {
        const auto before = registry.previous_lines.find(index);
        if (before == registry.previous_lines.end() || before->second != line) out.push_back(line);
      }
      for (const auto& [index, line] : registry.previous_lines) {
        if (!lines.contains(index)) out.push_back(fmt::format("\tRemoved [{}]", index));
      }
      if (out.size() == 1) out.emplace_back("UI unchanged; use the fresh screenshot for visual state.");
    }
  }
  registry.previous_lines = std::move(lines);
  std::string text;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i != 0) text += '\n';
    text += out[i];
  }
  return text;
}

nlohmann::json build_indexed_target_projection(const SemanticObservation& observation) {
  std::map<std::uint32_t, std::size_t> index_counts;
  std::map<std::string, std::size_t, std::less<>> runtime_counts;
  for (const SemanticElement& e : observation.elements) {
    ++index_counts[e.index];
    ++runtime_counts[e.runtime_id];
  }
  bool omitted = observation.truncation.has_value();
  nlohmann::json candidates = nlohmann::json::array();
  const bool eligible = observation.pid > 0 && observation.window != 0 &&
                        static_cast<unsigned long>(observation.window) == observation.identity.window &&
                        static_cast<std::int64_t>(observation.identity.pid) == observation.pid &&
                        observation.identity.creation != 0;
  if (!observation.elements.empty() && !eligible) {
    omitted = true;
  } else {
    for (const SemanticElement& e : observation.elements) {
      const bool qualifies = e.index != 0 && !e.runtime_id.empty() && index_counts[e.index] == 1 &&
                             runtime_counts[e.runtime_id] == 1 && e.automation_id_exact && !e.is_password &&
                             !e.role.empty() && e.role.size() <= kExactBytes && e.automation_id.size() <= kExactBytes &&
                             (e.automation_id.empty() || usable_identifier(e.automation_id));
      if (!qualifies || candidates.size() >= 160) {
        omitted = true;
        continue;
      }
      const bool name_known = e.name_exact && e.name.size() <= kExactBytes;
      candidates.push_back({
          {"automationId", e.automation_id.empty() ? nlohmann::json(nullptr) : nlohmann::json(e.automation_id)},
          {"enabled", e.enabled_known ? nlohmann::json(e.enabled) : nlohmann::json(nullptr)},
          {"index", e.index},
          {"nativeName", name_known ? nlohmann::json(e.name) : nlohmann::json(nullptr)},
          {"nativeNameStatus", name_known ? "known" : "unknown"},
          {"observed_native_actions", nlohmann::json::array()},
          {"requires_expected_identifier", !e.automation_id.empty()},
          {"role", e.role},
          {"verification", "host_probe_required"},
      });
    }
  }
  return {{"candidates", std::move(candidates)},
          {"coverage", "partial"},
          {"omitted", omitted},
          {"requires_live_validation", true},
          {"schema", 1},
          {"scope", "observed_window"},
          {"semantics", "per_index_snapshot_candidate"}};
}

std::optional<nlohmann::json> element_list_entry(const SemanticElement& e) {
  if (e.is_password || e.index == 0) return std::nullopt;
  return nlohmann::json{{"automationId", e.automation_id}, {"enabled", e.enabled}, {"index", e.index},
                        {"name", e.name},  {"role", e.role}, {"value", e.value}, {"valueSupported", e.has_value}};
}

}  // namespace tarvo::cua::service
