#pragma once

// How the browser action budget tells browser calls and pages apart: which
// actions only look, the normalised form of a call's arguments, the key that
// names "the same action on the same target", and the digest that names "the
// same page". Equal inputs give equal texts across runs, so the keys can be
// compared within a turn without keeping the calls themselves.

#include "assistant/answer/plain_https_url.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace tarvo::assistant {

// True for the actions that only look at the browser ("ping", "wait",
// "hello", "observe", "list_tabs", "screenshot", "wait_for_load",
// "download_status"); every other action may change something.
bool is_passive_browser_action(std::string_view action);

// A copy of a browser call's arguments for budget accounting: empty text
// members other than `value` and `text` are dropped, `element_id` is trimmed,
// and a locator keeps only its non-empty members, with white space trimmed
// and collapsed, `role` lower-cased and `exact` only when true. An "open_tab"
// loses its `tab_id` and gets `url` "about:blank" when it has none; any other
// action with an `element_id` loses its locator. A value that is not an
// object comes back unchanged.
nlohmann::json normalize_browser_budget_args(const nlohmann::json& arguments);

// Lower-case hexadecimal SHA-256 of the compact JSON text of `value`.
std::string value_digest_hex(const nlohmann::json& value);

// The budget key of a browser call: a digest of its normalised action,
// provider, browser instance and tab, and the members that tell calls of its
// action apart (the text typed, the address navigated to, the key pressed, ...).
std::string browser_budget_key(const nlohmann::json& arguments);

// The digest of the page a call acts on: its normalised provider, browser
// instance and tab, each null when missing.
std::string browser_target_digest(const nlohmann::json& arguments);

// A digest of what a page observation shows: the page's `text`, its tab's
// `url` and `title`, its `ready_state`, each element's `role`, `name`, `text`,
// `value`, `checked`, `disabled`, `rect` and `href`, in order, and the
// screenshot's `data_url`. Everything else in the outcome (observation ids, cursors,
// timings) is left out, so observing an unchanged page twice gives one digest.
std::string browser_observation_digest(const nlohmann::json& outcome);

}  // namespace tarvo::assistant
