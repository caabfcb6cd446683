/*
 * Carries a session's request to one browser host and brings back the answer. browser_request
 * first tries the host remembered for the session, straight through exchange_checked. Otherwise it
 * narrows the live endpoints to one, and send_endpoint_request verifies the host's processes and
 * reads its secret before the same exchange. A host that answered, even with a failure, is
 * remembered for the next request. Control methods branch off to control_browser_session before a
 * host is chosen. Results are stamped with their instance, so that the tab ids in them lead later
 * requests back to the same host.
 */
#include "browser/bridge/browser_dispatch.hpp"

#include "browser/bridge/bridge_files.hpp"
#include "browser/bridge/browser_discovery.hpp"
#include "browser/bridge/desktop_methods.hpp"
#include "browser/bridge/host_client.hpp"
#include "browser/bridge/host_process_check.hpp"
#include "browser/bridge/known_instance.hpp"
#include "browser/bridge/session_control.hpp"
#include "common/text/ascii.hpp"
#include "common/text/unicode.hpp"
#include "platform/process/process_identity.hpp"
#include "platform/unix_socket.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace tarvo::browser {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kSecretFileLimit = 4096;

std::optional<std::string_view> browser_text(const std::optional<BrowserKind>& kind) {
  if (!kind) return std::nullopt;
  return browser_text_name(*kind);
}

// "chrome" or "edge" exactly; anything else is not explicit.
std::optional<BrowserKind> explicit_provider(const nlohmann::json& params) {
  if (!params.is_object()) return std::nullopt;
  const auto found = params.find("provider");
  if (found == params.end() || !found->is_string()) return std::nullopt;
  if (*found == "chrome") return BrowserKind::chrome;
  if (*found == "edge") return BrowserKind::edge;
  return std::nullopt;
}

// Rounds down to whole milliseconds. A deadline already passed gives 0, because a negative
// duration cast to unsigned would become a huge wait.
std::uint64_t remaining_ms(Clock::time_point deadline) {
  const auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(left).count());
}

bool has_control_character(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const auto length = common::utf8_sequence_length(text.substr(at));
    // A length of 0 counts as a control character, so such text is refused; the loop could not
    // move past it either.
    if (length == 0) return true;
    const auto byte = static_cast<unsigned char>(text[at]);
    if (length == 1 && (byte < 32 || byte == 127)) return true;
    // U+0080..U+009F are 0xC2 0x80..0x9F.
    if (length == 2 && byte == 0xC2 && static_cast<unsigned char>(text[at + 1]) <= 0x9F) return true;
    at += length;
  }
  return false;
}

// The two requested_ fields repeat what the caller asked for, null where it left the choice open.
// Callers wrap this as remote_data, which browser_navigate_request returns as an ordinary value,
// so the setup advice reaches whoever called it.
nlohmann::json not_ready(const std::optional<std::string>& selector, std::optional<BrowserKind> provider) {
  return {
      {"error",
       "Selected Tarvo browser extension is not connected. Install/connect it in Settings → Connections before "
       "retrying."},
      {"code", "browser_not_ready"},
      {"requested_instance", selector ? nlohmann::json(*selector) : nlohmann::json(nullptr)},
      {"requested_browser", provider ? nlohmann::json(browser_text_name(*provider)) : nlohmann::json(nullptr)},
      {"failures", nlohmann::json::array()},
      {"connection_required", true},
      {"retryable", false},
      {"setup",
       "Connect the selected browser's extension in Settings → Connections. Endpoint files alone do not prove a "
       "live connection."},
  };
}

}  // namespace

// Endpoints that speak another protocol version are dropped without a word here.
// select_browser_connection needs to report them, so it lists the endpoints itself.
std::vector<Endpoint> list_live_endpoints() {
  auto endpoints = list_host_endpoints(CallLimits{Clock::now() + 2s});
  std::erase_if(endpoints, [](const Endpoint& e) { return e.protocol_version != kBrowserProtocolVersion; });
  return endpoints;
}

bool probe_endpoint_pipe(const std::string& address) {
  auto connected = platform::try_connect_unix_socket(address);
  // On a Unix socket EAGAIN means that the listener's queue is full: somebody is listening, only
  // busy, so the endpoint counts as present.
  return connected.has_value() || connected.error() == EAGAIN;
}

// Works in place and goes down into "tab" and "tabs". A Chrome item's text id gets the instance in
// front: instance "abc" and id "42" give "abc/42", which browser_request splits again at the first
// slash. That needs an instance id without a slash, and one stamping for each result, since a
// second would add the prefix twice.
void stamp_browser_instance(nlohmann::json& value, std::string_view instance_id) {
  if (!value.is_object()) return;
  value["browser_instance"] = instance_id;
  if (const auto tab = value.find("tab"); tab != value.end()) stamp_browser_instance(*tab, instance_id);
  if (const auto tabs = value.find("tabs"); tabs != value.end() && tabs->is_array()) {
    for (auto& each : *tabs) stamp_browser_instance(each, instance_id);
  }
  const auto provider = value.find("provider");
  const auto id = value.find("id");
  if (provider != value.end() && *provider == "chrome" && id != value.end() && id->is_string()) {
    *id = fmt::format("{}/{}", instance_id, id->get_ref<const std::string&>());
  }
}

namespace {

// One exchange with a host whose identity is established: the request with
// its session and deadline, the answer's id, and the host still running
// (`host_alive`) when the answer came.
tl::expected<nlohmann::json, BrowserError> exchange_checked(std::string_view session_id, const Endpoint& endpoint,
                                                            const std::string& secret, std::string_view method,
                                                            nlohmann::json params, Clock::time_point deadline,
                                                            const CancelProbe& cancelled,
                                                            const std::function<bool()>& host_alive) {
  const CallLimits limits{deadline, cancelled};
  // A null becomes an object so that the session id has somewhere to go; parameters of another
  // type travel without it.
  if (params.is_null()) params = nlohmann::json::object();
  if (params.is_object()) params["session_id"] = session_id;
  // The host gets its deadline as Unix time: the present wall clock plus what is left on the
  // steady clock that times the wait here.
  HostRequest request{secret,
                      {next_request_id(), std::string(method), std::move(params), now_unix_ms() + remaining_ms(deadline),
                       std::string(kBrowserProtocolVersion)}};

  // The trace lines carry the request's id, method and timing, not its parameters or the secret.
  const bool trace = std::getenv("TARVO_BROWSER_TRACE") != nullptr;
  if (trace) {
    const auto now = now_unix_ms();
    const auto left = request.request.deadline_ms > now ? request.request.deadline_ms - now : 0;
    std::fprintf(stderr, "BROWSER_RPC start id=%s method=%s remaining_ms=%llu\n", request.request.id.c_str(),
                 request.request.method.c_str(), static_cast<unsigned long long>(left));
  }
  const auto started = Clock::now();

  auto response = exchange_with_host(endpoint, request, limits);
  if (!response) return tl::unexpected(response.error());
  // These checks come after the exchange because the state may have changed while it ran.
  // Cancellation is tested before the deadline, so a call that met both reports being cancelled.
  // An answer is dropped if the host has since exited, as its identity can then no longer be
  // vouched for.
  if (cancelled()) return tl::unexpected(BrowserError::cancelled());
  if (limits.passed()) return tl::unexpected(BrowserError::timeout("response deadline"));
  if (!host_alive()) return tl::unexpected(BrowserError::protocol("browser process exited during handshake"));
  if (trace) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
    std::fprintf(stderr, "BROWSER_RPC done id=%s ok=%s elapsed_ms=%lld\n", request.request.id.c_str(),
                 response->ok ? "true" : "false", static_cast<long long>(elapsed));
  }
  // An answer to some other request must not be taken for this one, whether it reports success or
  // failure.
  if (response->id != request.request.id) return tl::unexpected(BrowserError::protocol("response request id mismatch"));
  if (response->ok) {
    redact_sensitive_fields(response->result);
    return std::move(response->result);
  }
  // A failure keeps the fields the host sent, such as the "code" that select_browser_connection
  // looks at. A result that is not an object gives way to an empty one, since "error" needs an
  // object to be set in.
  nlohmann::json failure = response->result.is_object() ? std::move(response->result) : nlohmann::json::object();
  failure["error"] = response->error.value_or("browser request failed");
  return tl::unexpected(BrowserError::remote_data(std::move(failure)));
}

// The session's requests go to one instance: the key says which session,
// which instance it named and which browser it wanted.
std::string known_instance_key(const SessionContext& session, const std::optional<std::string>& selector,
                               std::string_view provider) {
  // Session "s1" without an instance under "auto" gives "s1", an empty line and "auto". The
  // provider may come from the stored preference, so a changed preference leads to a new key and a
  // new search instead of the host remembered under the old one.
  return fmt::format("{}\n{}\n{}", session.session_id, selector.value_or(""), provider);
}

}  // namespace

tl::expected<nlohmann::json, BrowserError> send_endpoint_request(std::string_view session_id, const Endpoint& endpoint,
                                                                 std::string_view method, nlohmann::json params,
                                                                 Clock::time_point deadline,
                                                                 const CancelProbe& cancelled, KnownInstance* learned) {
  const CallLimits limits{deadline, cancelled};
  if (cancelled()) return tl::unexpected(BrowserError::cancelled());
  if (limits.passed()) return tl::unexpected(BrowserError::timeout("request deadline"));
  // The instance id carries the host's process id; an id that yields none cannot be verified and
  // is refused before the secret is read.
  const auto pid = instance_pid(endpoint.instance_id);
  if (!pid) return tl::unexpected(BrowserError::protocol("invalid host identity"));
  // The chain's process handles stay open until the request ends, so the
  // ids it names cannot be reused meanwhile.
  auto chain = verify_host_process_chain(*pid, limits);
  if (!chain) return tl::unexpected(BrowserError::protocol("browser identity unverified"));
  // An endpoint that names no browser passes here; the copy kept in `learned` takes the browser
  // found by the process check.
  if (endpoint.browser && *endpoint.browser != chain->browser) {
    return tl::unexpected(BrowserError::protocol("browser identity changed"));
  }

  const auto folder = host_connections_dir();
  if (!folder) return tl::unexpected(BrowserError::io("browser runtime folder is unavailable"));
  // Read only after the process check, so the secret is not sent to a host that failed it.
  auto secret = read_bridge_file(*folder / endpoint.secret_file, kSecretFileLimit, limits);
  if (!secret) return tl::unexpected(secret.error());
  if (!common::is_valid_utf8(*secret)) return tl::unexpected(BrowserError::protocol("invalid bridge credential encoding"));
  // White space around the secret, such as a line break at the end of the file, is not part of it.
  const std::string kept = common::trim_white_space(*secret);

  // Passed to the exchange to be asked once the answer is in: every process of the chain must
  // still run, not the host alone. It reads `chain` by reference, so the host's handle may be
  // moved out only after the exchange has returned.
  const auto alive = [&] {
    return chain->host_pid == *pid && std::all_of(chain->chain.begin(), chain->chain.end(), [](const auto& p) {
             return platform::process_handle_running(p.handle.fd());
           });
  };
  auto result = exchange_checked(session_id, endpoint, kept, method, std::move(params), deadline, cancelled, alive);
  // Either outcome shows that the host took the secret and answered this request, so it is worth
  // remembering. Timeouts, cancellation and protocol errors leave `learned` as it was, and its
  // empty `host` tells browser_request so.
  if (learned != nullptr && (result || result.error().kind() == BrowserError::Kind::remote_data)) {
    Endpoint verified = endpoint;
    verified.browser = chain->browser;
    *learned = KnownInstance{std::move(verified), kept,
                             std::make_shared<const platform::OwnedFd>(std::move(chain->chain.front().handle))};
  }
  return result;
}

// The wanted time is held between 100 and 60,000 ms, and a second is added on top: 5000 gives
// 6000, 20 gives 1100 and 90,000 gives 61,000. A timeout that is absent, negative or not an
// integer gives 26,000.
std::int64_t request_budget_ms(const nlohmann::json& params) {
  if (params.is_object()) {
    const auto found = params.find("timeout_ms");
    if (found != params.end() && (found->is_number_unsigned() || (found->is_number_integer() && *found >= 0))) {
      // An unsigned value is capped before the cast, since one above the int64 maximum would turn
      // negative and be clamped to the shortest time instead of the longest.
      const auto wanted = found->is_number_unsigned()
                              ? static_cast<std::int64_t>(std::min<std::uint64_t>(found->get<std::uint64_t>(), 60'000))
                              : found->get<std::int64_t>();
      return std::clamp<std::int64_t>(wanted, 100, 60'000) + 1'000;
    }
  }
  return 26'000;
}

tl::expected<nlohmann::json, BrowserError> browser_request(const SessionContext& session, std::string_view method,
                                                           nlohmann::json params, const CancelProbe& cancelled) {
  const auto budget = request_budget_ms(params);
  std::optional<std::string> selector;
  if (params.is_object()) {
    // A text of white space alone counts as no instance named.
    if (const auto found = params.find("browser_instance"); found != params.end() && found->is_string() &&
                                                             !common::trim_white_space_view(found->get_ref<const std::string&>()).empty()) {
      selector = found->get<std::string>();
    }
    if (const auto tab = params.find("tab_id"); tab != params.end() && tab->is_string()) {
      const std::string text = tab->get<std::string>();
      // "abc/42" selects instance "abc" and sends the host the bare "42", undoing what
      // stamp_browser_instance did. An id without a slash goes out unchanged and selects nothing.
      // This has to happen before the key is built, because the instance is part of it.
      if (const auto slash = text.find('/'); slash != std::string::npos) {
        const std::string instance = text.substr(0, slash);
        if (selector && *selector != instance) {
          return tl::unexpected(BrowserError::protocol("tab and browser_instance refer to different browsers"));
        }
        *tab = text.substr(slash + 1);
        selector = instance;
      }
    }
  }

  const auto explicit_kind = explicit_provider(params);
  // The stored preference only helps to choose among hosts. The check against a named instance and
  // the not-ready answer use `explicit_kind`, so a preference alone does not make a named instance
  // an error.
  std::string provider = explicit_kind ? std::string(browser_text_name(*explicit_kind)) : read_preferred_browser();
  const std::string key = known_instance_key(session, selector, provider);
  if (!is_control_method(method)) {
    if (auto known = known_instance(key)) {
      // A session that reached its instance before goes straight to it; a
      // host that no longer takes connections got nothing, and the session
      // looks for its instance again.
      auto result = exchange_checked(session.session_id, known->endpoint, known->secret, method, params,
                                     Clock::now() + std::chrono::milliseconds(budget), cancelled,
                                     [&] { return platform::process_handle_running(known->host->fd()); });
      // Every outcome except extension_unavailable ends the request here, so one that may have
      // reached the host is not sent a second time. A remote_data failure is an answer and the
      // host stays remembered; after other failures it is forgotten, and the next request searches
      // afresh. The parameters were passed as a copy because the search below still needs them.
      if (result || result.error().kind() != BrowserError::Kind::extension_unavailable) {
        if (!result) {
          if (result.error().kind() != BrowserError::Kind::remote_data) forget_instance(key);
          return result;
        }
        stamp_browser_instance(*result, known->endpoint.instance_id);
        stamp_browser_identity(*result, browser_text(known->endpoint.browser));
        return result;
      }
      forget_instance(key);
    }
  }

  const auto live = list_live_endpoints();
  if (explicit_kind && selector) {
    const auto named = std::find_if(live.begin(), live.end(), [&](const Endpoint& e) { return e.instance_id == *selector; });
    // An endpoint that names no browser is let through: nothing shows that it belongs to the wrong
    // one.
    if (named != live.end() && named->browser && *named->browser != *explicit_kind) {
      return tl::unexpected(BrowserError::protocol(
          "The selected tab/instance belongs to a different browser; do not reuse it for this explicit browser request"));
    }
  }

  // Control methods get the whole list, before the endpoints are probed or narrowed to one.
  if (is_control_method(method)) {
    return control_browser_session(live, selector, explicit_kind, method, params, session, cancelled);
  }

  // These point into `live`, which must stay unchanged until the request has been sent.
  std::vector<const Endpoint*> candidates;
  for (const auto& endpoint : live) {
    if (selector && endpoint.instance_id != *selector) continue;
    // An endpoint can still be listed when its host no longer listens, so only those that take a
    // connection remain.
    if (probe_endpoint_pipe(endpoint.address)) candidates.push_back(&endpoint);
  }
  // A named instance needs no narrowing. "chrome" or "edge" is strict: with no such host the list
  // becomes empty instead of falling back to the other browser. Under "auto" Chrome hosts go
  // before Edge hosts, and endpoints of unknown browser stay only when there are neither. One
  // Chrome and one Edge host therefore give the Chrome one, while two Chrome hosts are left for
  // the check below.
  if (!selector) {
    const auto of = [&](std::string_view name) {
      std::vector<const Endpoint*> kept;
      for (const Endpoint* e : candidates) {
        if (e->browser && browser_text_name(*e->browser) == name) kept.push_back(e);
      }
      return kept;
    };
    if (provider == "chrome" || provider == "edge") {
      candidates = of(provider);
    } else if (auto chrome = of("chrome"); !chrome.empty()) {
      candidates = std::move(chrome);
    } else if (auto edge = of("edge"); !edge.empty()) {
      candidates = std::move(edge);
    }
  }
  // Several hosts left over are not guessed between; the message lists their ids so that the
  // caller can name one.
  if (candidates.size() > 1) {
    std::string names;
    for (const Endpoint* e : candidates) names += (names.empty() ? "" : ", ") + e->instance_id;
    return tl::unexpected(BrowserError::protocol(
        "Multiple browser instances are connected; choose browser_instance from list_tabs/status: " + names));
  }
  if (candidates.empty()) return tl::unexpected(BrowserError::remote_data(not_ready(selector, explicit_kind)));

  const Endpoint& chosen = *candidates.front();
  KnownInstance learned;
  // The budget starts anew here, so time spent on the remembered host or on listing endpoints is
  // not taken from this attempt.
  auto result = send_endpoint_request(session.session_id, chosen, method, std::move(params),
                                      Clock::now() + std::chrono::milliseconds(budget), cancelled, &learned);
  // Done before the result is looked at, because a host that answered with a failure is remembered
  // too. The first call stores a copy and the second moves, so their order matters. When the
  // caller named an instance, `key` already holds it and one entry is enough.
  if (learned.host) {
    // Later requests name the instance through their tab ids: they find it too.
    if (!selector) remember_instance(known_instance_key(session, chosen.instance_id, provider), learned);
    remember_instance(key, std::move(learned));
  }
  if (!result) return result;
  stamp_browser_instance(*result, chosen.instance_id);
  stamp_browser_identity(*result, browser_text(chosen.browser));
  return result;
}

// Pings the endpoints in turn and stops at the first that answers with the right protocol version.
// What went wrong with the others is only noted in two flags, so a bad endpoint does not hide a
// good one further down the list.
ConnectionOutcome select_browser_connection(const SessionContext& session, std::optional<BrowserKind> wanted,
                                            Clock::time_point deadline, const CancelProbe& cancelled) {
  bool mismatch = false;
  bool unverified = false;
  const CallLimits limits{deadline, cancelled};
  for (const auto& endpoint : list_host_endpoints(limits)) {
    if (limits.over()) break;
    if (!endpoint.browser) {
      // Without a browser name the endpoint cannot be matched to the one wanted. It is not pinged,
      // and it counts as unverified only if something listens there.
      if (probe_endpoint_pipe(endpoint.address)) unverified = true;
      continue;
    }
    if (wanted && *endpoint.browser != *wanted) continue;
    if (endpoint.protocol_version != kBrowserProtocolVersion) {
      mismatch = true;
      continue;
    }
    // Each ping gets 350 ms at most, so one silent host does not use up the time meant for the
    // others; min keeps the last ping inside the overall deadline.
    auto ping = send_endpoint_request(session.session_id, endpoint, "browser.ping", nlohmann::json::object(),
                                      std::min(Clock::now() + 350ms, deadline), cancelled);
    if (ping) {
      // A missing version reads as null, which differs from the expected one, so such an answer
      // counts as a mismatch, as does one that is not an object.
      if (ping->is_object() && ping->value("protocol_version", nlohmann::json()) == kBrowserProtocolVersion) {
        return ConnectionOutcome::Connected;
      }
      mismatch = true;
    } else if (ping.error().kind() == BrowserError::Kind::remote_data && ping.error().data().is_object() &&
               ping.error().data().value("code", nlohmann::json()) == "protocol_mismatch") {
      mismatch = true;
    }
  }
  // The most telling reason is reported: a host of another version goes before an unverified one.
  // Pings that failed in other ways set no flag and end as no connection.
  if (mismatch) return ConnectionOutcome::ProtocolMismatch;
  if (unverified) return ConnectionOutcome::IdentityUnverified;
  return ConnectionOutcome::NoConnection;
}

std::vector<nlohmann::json> hello_all_browsers(const SessionContext& session) {
  std::vector<nlohmann::json> answers;
  for (const auto& endpoint : list_live_endpoints()) {
    // Hosts are asked one after another, each with its own three seconds, so the waits for silent
    // ones add up. One that fails is left out without ending the round.
    auto hello = send_endpoint_request(session.session_id, endpoint, "browser.hello", nlohmann::json::object(),
                                       Clock::now() + 3s, never_cancelled);
    if (!hello) continue;
    // A null answer still shows that the host is there, so it becomes an empty object and is
    // listed with its instance and browser.
    nlohmann::json answer = hello->is_null() ? nlohmann::json::object() : std::move(*hello);
    // An answer that is not an object cannot carry the instance: left out.
    if (!answer.is_object()) continue;
    answer["browser_instance"] = endpoint.instance_id;
    answer["browser"] = endpoint.browser ? nlohmann::json(browser_text_name(*endpoint.browser)) : nlohmann::json(nullptr);
    answers.push_back(std::move(answer));
  }
  return answers;
}

tl::expected<nlohmann::json, BrowserError> send_browser_preferences(const SessionContext& session,
                                                                    std::string_view language, std::string_view theme,
                                                                    nlohmann::json palette) {
  // Both values are checked before a host is looked for, so an unsupported one costs no request.
  if ((language != "en" && language != "zh") || (theme != "dark" && theme != "system" && theme != "light")) {
    return tl::unexpected(BrowserError::protocol("unsupported app language or theme"));
  }
  return browser_request(session, "browser.set_preferences",
                         {{"locale", language}, {"theme", theme}, {"palette", std::move(palette)}}, never_cancelled);
}

// An action "x" listed in kBrowserWideActions becomes "browser.x" and others become "tab.x"; only
// close_tab is renamed. An unknown action is not refused here but passed on as a tab method.
std::string browser_action_method(std::string_view action) {
  for (const auto name : kBrowserWideActions) {
    if (name == action) return fmt::format("browser.{}", action);
  }
  if (action == "close_tab") return "tab.close";
  return fmt::format("tab.{}", action);
}

// A missing URL, or one that is not a text, counts as about:blank and passes. Arguments that are
// not an object pass as well, and browser_navigate_request refuses them afterwards. Case and
// surrounding white space do not matter, but about:blank must be the whole text.
std::optional<BrowserError> check_navigation_url(const nlohmann::json& arguments) {
  std::string url = "about:blank";
  if (arguments.is_object()) {
    if (const auto found = arguments.find("url"); found != arguments.end() && found->is_string()) url = found->get<std::string>();
  }
  const std::string folded = common::ascii_lower(common::trim_white_space_view(url));
  if (folded == "about:blank" || folded.starts_with("http://") || folded.starts_with("https://")) return std::nullopt;
  return BrowserError::protocol("navigation URL must use http://, https://, or about:blank");
}

std::optional<BrowserError> check_download_url(const nlohmann::json& arguments) {
  const auto invalid = BrowserError::protocol("download URL is missing or invalid");
  if (!arguments.is_object()) return invalid;
  const auto found = arguments.find("url");
  if (found == arguments.end() || !found->is_string()) return invalid;
  const std::string_view url = common::trim_white_space_view(found->get_ref<const std::string&>());
  // Browsers read a backslash in a web URL as a slash, so it could move the boundaries that the
  // tests below rely on.
  if (url.empty() || url.find('\\') != std::string_view::npos || has_control_character(url)) return invalid;
  const std::string folded = common::ascii_lower(url.substr(0, 8));
  if (folded.starts_with("http://") || folded.starts_with("https://")) return std::nullopt;
  // Whatever is not HTTP(S) must be a relative URL. A colon before the first "#", "/" or "?" would
  // end a scheme, so "ftp:x" is refused, while "files/a:b" passes because its colon belongs to the
  // path.
  const std::string_view head = url.substr(0, url.find_first_of("#/?"));
  if (head.find(':') != std::string_view::npos) return BrowserError::protocol("download URL must resolve to HTTP(S)");
  return std::nullopt;
}

tl::expected<nlohmann::json, BrowserError> browser_navigate_request(const SessionContext& session,
                                                                    std::string_view action, nlohmann::json arguments,
                                                                    const CancelProbe& cancelled) {
  const std::string method = browser_action_method(action);
  if (action == "open_tab" || action == "navigate") {
    if (auto refused = check_navigation_url(arguments)) return tl::unexpected(*refused);
  } else if (action == "download") {
    if (auto refused = check_download_url(arguments)) return tl::unexpected(*refused);
  }
  // This must come before the erase, which throws on a JSON value such as a text or a number. The
  // action itself is dropped because the method name already carries it.
  if (!arguments.is_object()) return tl::unexpected(BrowserError::protocol("browser arguments must be an object"));
  arguments.erase("action");
  auto result = browser_request(session, method, std::move(arguments), cancelled);
  // A failure told by the host, or the not-ready answer, is returned as an ordinary value with its
  // "error" field. Timeouts, cancellation and protocol errors stay errors, so a caller has to look
  // at both.
  if (!result && result.error().kind() == BrowserError::Kind::remote_data) return result.error().data();
  return result;
}

}  // namespace tarvo::browser
