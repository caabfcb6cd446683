#include "cua/service/observation/tree_walk.hpp"

#include "common/logging/logging.hpp"
#include "common/text/unicode.hpp"
#include "cua/service/observation/observation_budget.hpp"
#include "cua/service/targeting/window_targeting.hpp"

#include <algorithm>
#include <functional>

namespace tarvo::cua::service {
namespace {

using namespace std::chrono_literals;

// The characters of a text read for its shown value: twice what is shown,
// for toolkits that count UTF-16 units.
constexpr std::int32_t kTextPrefixCharacters = static_cast<std::int32_t>(2 * kDisplayCharacters);

constexpr std::string_view kUnavailablePrefix = "semantic UI state is unavailable: ";

// A nameless container without a value says nothing of its own.
constexpr std::string_view kPlainContainers[] = {"panel", "filler", "grouping"};

bool is_plain_container(std::string_view role) {
  return std::find(std::begin(kPlainContainers), std::end(kPlainContainers), role) != std::end(kPlainContainers);
}

struct WalkState {
  std::vector<SemanticElement> records;
  std::uint32_t visited = 0;
  bool complete = true;
  std::optional<std::string> first_error;
  std::optional<std::string> truncation;
  bool stop = false;

  // depth_limit, foreign_owner and provider_error only when no reason yet.
  void note_first(std::string_view reason) {
    complete = false;
    if (!truncation) truncation = std::string(reason);
  }
  void note(std::string_view reason) {
    complete = false;
    truncation = std::string(reason);
  }
  void skip(std::string text) {
    note_first("provider_error");
    if (!first_error) first_error = std::move(text);
  }
  void stop_for_deadline() {
    note("deadline");
    stop = true;
  }
};

template <typename T>
tl::expected<T, std::string> provider(ProviderDiagnostics& diagnostics, std::string_view stage,
                                      std::function<tl::expected<T, std::string>()> call) {
  return timed_provider_call<T>(diagnostics, stage, call);
}

// What the walk asks of each object: the start of a text, and no extents
// of a nameless plain container once the window's first record is there
// (such a container is not recorded).
platform::FactsRequest request(const WalkState& walk) {
  platform::FactsRequest asked;
  asked.text_characters = kTextPrefixCharacters;
  if (!walk.records.empty()) asked.quiet_roles.assign(std::begin(kPlainContainers), std::end(kPlainContainers));
  return asked;
}

// The element's own record, or nothing when it is skipped or dropped.
std::optional<SemanticElement> read_element(WalkState& walk, ProviderDiagnostics& diagnostics,
                                            const platform::Accessible& accessible,
                                            const platform::AccessibleFacts& facts, std::size_t depth) {
  if (!facts.states) {
    walk.skip(facts.states.error());
    return std::nullopt;
  }
  // A nameless container without a value, asked only for what decides that.
  if (facts.extents_left_out) return std::nullopt;
  if (!facts.extents) {
    walk.skip(facts.extents.error());
    return std::nullopt;
  }
  // Not showing, or without readable extents (GTK puts hidden parts at
  // INT_MIN, GTK 4 gives them an empty box): off screen, never a point far
  // outside the desktop.
  if (!facts.states->showing || !*facts.extents) return std::nullopt;
  if (budget_exhausted()) {
    walk.stop_for_deadline();
    return std::nullopt;
  }
  SemanticElement e;
  e.is_password = facts.role == platform::kPasswordRole;
  e.role = common::lossy_utf8(facts.role);
  if (!facts.name) {
    walk.skip(std::string(kUnavailablePrefix) + facts.name.error());
    return std::nullopt;
  }
  if (!facts.accessible_id) {
    walk.skip(std::string(kUnavailablePrefix) + facts.accessible_id.error());
    return std::nullopt;
  }
  std::optional<std::string> name = *facts.name;
  if (name && !common::is_valid_utf8(*name)) name.reset();
  std::tie(e.name, e.name_exact) = sanitize_name_text(name);
  const bool id_is_text = common::is_valid_utf8(*facts.accessible_id);
  std::tie(e.automation_id, e.automation_id_exact) =
      id_is_text ? sanitize_automation_id(*facts.accessible_id) : std::pair<std::string, bool>{"", false};
  if (!name || !id_is_text) walk.note_first("provider_error");

  if (e.is_password) {
    e.value = std::string(kProtectedValue);
    e.has_value = false;
  } else if (facts.has_value) {
    // A toolkit that refuses a range past the text's end is asked for the
    // whole text instead.
    auto value = facts.text_prefix && *facts.text_prefix
                     ? *facts.text_prefix
                     : provider<std::string>(diagnostics, "value",
                                             [&] { return platform::accessible_value(accessible); });
    if (!value) {
      walk.skip(std::string(kUnavailablePrefix) + value.error());
      return std::nullopt;
    }
    e.value = bounded_display_text(common::lossy_utf8(*value));
    e.has_value = true;
  }
  if (e.name.empty() && e.value.empty() && is_plain_container(e.role) && !walk.records.empty()) return std::nullopt;
  if (budget_exhausted()) {
    walk.stop_for_deadline();
    return std::nullopt;
  }
  auto identity = provider<std::string>(diagnostics, "runtime_id",
                                        [&] { return platform::accessible_identity(accessible); });
  if (!identity) {
    walk.skip(std::string(kUnavailablePrefix) + identity.error());
    return std::nullopt;
  }
  e.runtime_id = *identity;
  e.enabled = facts.states->enabled;
  e.enabled_known = true;
  const auto& box = **facts.extents;
  e.bounds = {static_cast<double>(box.x), static_cast<double>(box.y), static_cast<double>(std::max(box.width, 0)),
              static_cast<double>(std::max(box.height, 0))};
  e.depth = depth;
  e.element = std::make_shared<AtspiElement>(accessible);
  return e;
}

}  // namespace

tl::expected<SemanticObservation, std::string> observe_semantic_tree(std::int32_t pid, std::string_view app_name) {
  if (pid <= 0) return tl::unexpected(std::string("X11 interactive desktop is unavailable"));
  BudgetScope scope;
  ProviderDiagnostics diagnostics;
  if (budget_exhausted()) return tl::unexpected(std::string(kBudgetExhausted));

  // One connection for every X11 read of the observation.
  auto connection = platform::XConnection::open();
  if (!connection) return tl::unexpected(std::string("X11 interactive desktop is unavailable"));
  const auto target = static_cast<std::uint32_t>(pid);
  // The choice of window looks at the program's own windows and the active
  // one only.
  const auto desktop = platform::read_client_windows(*connection, target);
  if (!desktop) return tl::unexpected(std::string("X11 interactive desktop is unavailable"));
  auto selected = select_app_window(desktop->windows, desktop->active_window, target, std::nullopt, false);
  if (!selected) return tl::unexpected(selected.error().message());
  auto identity = window_info_in_bounds(*connection, selected->window, target, selected->bounds);
  if (!identity) return tl::unexpected(identity.error().message());
  if (identity->pid != target) return tl::unexpected(std::string("Approved window changed process before AT-SPI"));

  auto root = provider<platform::Accessible>(diagnostics, "root",
                                             [&] { return platform::window_accessible(target, selected->bounds); });
  if (!root) return tl::unexpected(root.error());

  WalkState walk;
  platform::AccessiblePids pids;
  const platform::AccessibleOrigin origin{static_cast<std::int32_t>(selected->client_x),
                                          static_cast<std::int32_t>(selected->client_y)};
  auto window_root = std::make_shared<AtspiElement>(*root);
  std::vector<std::pair<platform::Accessible, std::size_t>> stack;
  stack.emplace_back(std::move(*root), 0);
  while (!stack.empty() && !walk.stop) {
    auto [accessible, depth] = std::move(stack.back());
    stack.pop_back();
    if (walk.visited >= kMaxVisited || walk.records.size() >= kMaxRecords || budget_exhausted()) {
      walk.note(budget_exhausted() ? "deadline" : "node_limit");
      break;
    }
    ++walk.visited;
    if (depth > kMaxDepth) {
      walk.note_first("depth_limit");
      continue;
    }
    auto facts = provider<platform::AccessibleFacts>(diagnostics, "metadata_cache",
                                                     [&] {
                                                       return platform::read_accessible_facts(accessible, pids, origin,
                                                                                              request(walk));
                                                     });
    if (!facts) return tl::unexpected(facts.error());
    if (budget_exhausted()) {
      walk.stop_for_deadline();
      break;
    }
    if (!facts->pid) {
      walk.skip(facts->pid.error());
      continue;
    }
    if (*facts->pid != pid) {
      walk.note_first("foreign_owner");
      continue;
    }
    if (!facts->child_count) return tl::unexpected(std::string(kUnavailablePrefix) + facts->child_count.error());
    // Below an object that is not showing nothing shows (AT-SPI's SHOWING
    // holds for an object only when it holds for all of its ancestors):
    // hidden menus and pages are not walked, so they never use up the
    // visits the window's visible controls need.
    const std::int32_t child_count = facts->states && facts->states->showing ? *facts->child_count : 0;
    std::vector<platform::Accessible> children;
    for (std::int32_t i = 0; i < child_count; ++i) {
      auto child = provider<std::optional<platform::Accessible>>(
          diagnostics, i == 0 ? "walk_first" : "walk_next", [&] { return platform::accessible_child(accessible, i); });
      if (!child) return tl::unexpected(std::string(kUnavailablePrefix) + child.error());
      if (!*child) break;
      children.push_back(std::move(**child));
      if (children.size() >= kMaxChildren || budget_exhausted()) {
        walk.note(budget_exhausted() ? "deadline" : "child_limit");
        break;
      }
    }
    for (auto child = children.rbegin(); child != children.rend(); ++child) stack.emplace_back(std::move(*child), depth + 1);
    if (auto record = read_element(walk, diagnostics, accessible, *facts, depth)) walk.records.push_back(std::move(*record));
  }

  if (auto still = check_approved_window_geometry(*connection, *identity, selected->bounds); !still) {
    return tl::unexpected(still.error().message());
  }
  if (walk.records.empty() && walk.first_error) return tl::unexpected(*walk.first_error);
  if (walk.records.empty() && !walk.complete) {
    return tl::unexpected(std::string("AT-SPI traversal was incomplete; no screenshot-only fallback"));
  }
  common::logger("tarvo_cua::windows::semantic")
      ->debug("AT-SPI traversal summary pid={} visited={} returned_nodes={} complete={} truncation={}", pid, walk.visited,
              walk.records.size(), walk.complete, walk.truncation.value_or("none"));

  SemanticObservation observation;
  observation.identity = *identity;
  observation.app_name = std::string(app_name);
  observation.revision = observation_revision_of(walk.records);
  observation.elements = std::move(walk.records);
  observation.window = static_cast<std::int64_t>(selected->window);
  observation.window_bounds = selected->bounds;
  observation.origin = origin;
  if (!walk.complete) observation.truncation = walk.truncation.value_or("provider_error");
  observation.pid = pid;
  observation.root = std::move(window_root);
  return observation;
}

tl::expected<SemanticObservation, CuaError> walk_tree_until_window(std::int32_t pid, std::string_view app_name) {
  const auto unavailable = [](std::string text) {
    return tl::unexpected(CuaError::with_text(CuaError::Kind::kSemanticUnavailable, std::move(text)));
  };
  ObservationClock& clock = observation_clock();
  const ObservationInstant start = clock.now();
  std::optional<std::string> last_error;
  while (true) {
    if (clock.now() - start >= 2s) {
      if (!last_error) return unavailable(std::string(app_name) + " did not expose an Accessibility window");
      return unavailable(*last_error);
    }
    if (budget_exhausted()) return unavailable(std::string(kBudgetExhausted));
    auto observation = observe_semantic_tree(pid, app_name);
    if (observation) return std::move(*observation);
    last_error = std::move(observation).error();
    clock.sleep_for(35ms);
  }
}

bool is_missing_window_error(const CuaError& error) {
  if (error.kind() != CuaError::Kind::kSemanticUnavailable) return false;
  const std::string text = error.message();
  return text.find("no visible Accessibility window frame") != std::string::npos ||
         text.find("did not expose an Accessibility window") != std::string::npos;
}

tl::expected<SemanticObservation, CuaError> observe_session_with_budget(std::int32_t pid, std::string_view app_name,
                                                                        std::optional<std::uint64_t> expected_revision,
                                                                        bool settle) {
  BudgetScope scope;
  auto current = walk_tree_until_window(pid, app_name);
  if (!current || !settle) return current;
  ObservationClock& clock = observation_clock();
  const ObservationInstant settle_start = clock.now();
  const bool matches_expected = expected_revision && current->revision == *expected_revision;
  int stable = matches_expected ? 1 : 0;
  bool diverged = !matches_expected;
  while (true) {
    if (current->truncation || budget_exhausted()) break;
    const auto now = clock.now();
    const auto elapsed = now > settle_start ? now - settle_start : std::chrono::nanoseconds(0);
    if (diverged ? stable >= 2 : elapsed >= 110ms) break;
    if (elapsed >= 900ms) break;
    clock.sleep_for(35ms);
    auto next = walk_tree_until_window(pid, app_name);
    if (!next) return next;
    stable = next->revision == current->revision ? stable + 1 : 0;
    if (expected_revision && next->revision != *expected_revision) diverged = true;
    current = std::move(next);
  }
  return current;
}

}  // namespace tarvo::cua::service
