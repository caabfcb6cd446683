// The bridge between the pages and the program: the app scheme that serves
// every page and file, the script that gives each page `window.__TARVO__`,
// the message channel its invocations come through, the answers and events
// evaluated back into the page, and the rule that the pages only show: no
// navigation away, no new window, no download, a menu of copy and select.

#include "common/json/json_reader.hpp"
#include "common/logging/logging.hpp"
#include "platform/shell/shell_gtk_state.hpp"
#include "platform/shell/web_storage.hpp"

#include <fmt/format.h>

#include <condition_variable>
#include <cstring>
#include <exception>
#include <map>
#include <vector>

namespace tarvo::platform {
namespace {

auto log() { return common::logger("tarvo::platform"); }

constexpr std::string_view kMessageChannel = "tarvo";

// Defines window.__TARVO__ (see platform/shell/web_shell.hpp). The label comes
// from the line label_script() writes before it, so this text is the same
// in every window. The channel is taken once, before the page's own scripts
// run; the answer and event entry points cannot be replaced by the page.
constexpr std::string_view kBridgeScript = R"JS((function () {
  "use strict";
  if (window.__TARVO__) return;
  var channel = window.webkit.messageHandlers.tarvo;
  var label = window.__TARVO_WINDOW_LABEL__;
  var pending = new Map();
  var handlers = new Map();
  var nextId = 1;
  function invoke(command, args) {
    return new Promise(function (resolve, reject) {
      var id = nextId++;
      pending.set(id, { resolve: resolve, reject: reject });
      try {
        channel.postMessage(JSON.stringify({ id: id, cmd: String(command), args: args === undefined ? {} : args }));
      } catch (error) {
        pending.delete(id);
        reject(String(error));
      }
    });
  }
  function answer(id, ok, text) {
    var waiting = pending.get(id);
    if (!waiting) return;
    pending.delete(id);
    var value;
    try {
      value = JSON.parse(text);
    } catch (error) {
      waiting.reject(String(error));
      return;
    }
    if (ok) waiting.resolve(value); else waiting.reject(value);
  }
  function deliver(ids, event, text) {
    var payload = JSON.parse(text);
    ids.forEach(function (id) {
      var handler = handlers.get(id);
      if (!handler) return;
      try {
        handler({ event: event, payload: payload, windowLabel: label });
      } catch (error) {
        console.error(error);
      }
    });
  }
  function listen(event, handler, options) {
    var args = { event: event };
    if (options && options.target !== undefined) args.target = options.target;
    return invoke("plugin:event|listen", args).then(function (id) {
      handlers.set(id, handler);
      return function () {
        handlers.delete(id);
        return invoke("plugin:event|unlisten", { event: event, eventId: id });
      };
    });
  }
  function emit(event, payload) {
    return invoke("plugin:event|emit", { event: event, payload: payload === undefined ? null : payload });
  }
  Object.defineProperty(window, "__TARVO_ANSWER__", { value: answer });
  Object.defineProperty(window, "__TARVO_EVENT__", { value: deliver });
  Object.defineProperty(window, "__TARVO__", {
    value: Object.freeze({ windowLabel: label, invoke: invoke, listen: listen, emit: emit }),
    enumerable: true
  });
})();
)JS";

// Tells the shell once the page has drawn its first frame with content; the
// front end renders into its mount point `#root` after the document has
// loaded, and a page without one shows its content at its load. The frame
// with the content is on screen when the animation frame after it begins.
constexpr std::string_view kFrameChannel = "tarvo-frame";
constexpr std::string_view kFrameScript = R"JS((function () {
  "use strict";
  var channel = window.webkit.messageHandlers["tarvo-frame"];
  if (!channel) return;
  function shows_content() {
    var root = document.getElementById("root");
    return root ? root.childElementCount > 0 : document.readyState === "complete";
  }
  function watch() {
    if (!shows_content()) {
      requestAnimationFrame(watch);
      return;
    }
    requestAnimationFrame(function () {
      channel.postMessage("drawn");
    });
  }
  requestAnimationFrame(watch);
})();
)JS";

// Tells the shell the page's language (its root element's `lang`) when the
// page sets it and again before each right-click is handled, so that the
// menu the view opens speaks the interface's language, not the session's.
constexpr std::string_view kLanguageChannel = "tarvo-language";
constexpr std::string_view kLanguageScript = R"JS((function () {
  "use strict";
  var channel = window.webkit.messageHandlers["tarvo-language"];
  if (!channel) return;
  function tell() {
    var root = document.documentElement;
    channel.postMessage(root ? String(root.getAttribute("lang") || "") : "");
  }
  function watch() {
    tell();
    new MutationObserver(tell).observe(document.documentElement, { attributes: true, attributeFilter: ["lang"] });
  }
  if (document.documentElement) watch(); else document.addEventListener("DOMContentLoaded", watch);
  window.addEventListener("contextmenu", tell, true);
})();
)JS";

// The labels of the menu items a right-click keeps, in the page's language.
struct MenuLabels {
  const char* copy;
  const char* select_all;
};

MenuLabels menu_labels(std::string_view language) {
  if (language.starts_with("zh")) return {"复制", "全选"};
  return {"Copy", "Select All"};
}

// A JavaScript string literal holding `text`; text that is not UTF-8 has
// its bad bytes replaced.
std::string js_string(std::string_view text) {
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool is_app_uri(const char* uri) {
  if (!uri) return false;
  const std::string prefix = fmt::format("{}/", kAppOrigin);
  return std::string_view(uri).starts_with(prefix);
}

// Whether `listener` takes an event sent to every window (no target) or to
// the window `target`: for one window, its listeners without a target and
// the listeners (anywhere) that name that window.
bool listener_takes(const PageListener& listener, const std::optional<std::string>& target) {
  return !target || (listener.target ? *listener.target == *target : listener.window == *target);
}

// Enough for what the program sends around showing a window (a task's
// start, its first steps, a question); past it the latest are dropped.
constexpr size_t kMaxHeldEvents = 256;

void evaluate(WebKitWebView* view, const std::string& script) {
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

// ---------------------------------------------------------------- serving

void serve_request(WebKitURISchemeRequest* request, gpointer data) {
  auto& state = *static_cast<GtkShell::State*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  WebResponse response;
  if (!is_app_uri(uri) || !state.options.serve) {
    response.status = 404;
    response.mime = "text/plain";
  } else {
    const char* path = webkit_uri_scheme_request_get_path(request);
    try {
      response = state.options.serve(path ? path : "/");
    } catch (const std::exception& error) {
      log()->error("serving {} failed: {}", uri, error.what());
      response = WebResponse{.status = 500, .mime = "text/plain", .headers = {}, .body = {}};
    }
  }
  GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, static_cast<gint64>(response.body.size()));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response.status), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  // The page's fetch() reads the type from the headers, the loader from the
  // response: both carry it.
  if (!response.mime.empty()) {
    soup_message_headers_replace(headers, "Content-Type", response.mime.c_str());
    webkit_uri_scheme_response_set_content_type(answer, response.mime.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(answer, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, answer);
  g_object_unref(answer);
}

// ---------------------------------------------------------------- navigation

gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (is_app_uri(uri)) {
        webkit_policy_decision_use(decision);
      } else {
        log()->warn("refused navigation to {}", uri ? uri : "(none)");
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      // A page or frame the view cannot show would become a download: it
      // is refused here, before any.
      auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
      const char* uri = webkit_uri_response_get_uri(response);
      if (is_app_uri(uri) && webkit_response_policy_decision_is_mime_type_supported(response_decision)) {
        webkit_policy_decision_use(decision);
      } else {
        log()->warn("refused to save {}", uri ? uri : "(none)");
        ++static_cast<GtkShellWindow*>(data)->state->refused_saves;
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
  }
  return FALSE;
}

// A new window the page asks for is never made.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// Every download, whatever started it, ends before it has a file: the pages
// never write one.
gboolean refuse_destination(WebKitDownload* download, gchar*, gpointer) {
  webkit_download_cancel(download);
  return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  log()->warn("refused a download of {}", uri ? uri : "(none)");
  ++static_cast<GtkShell::State*>(data)->refused_saves;
  webkit_download_set_allow_overwrite(download, FALSE);
  g_signal_connect(download, "decide-destination", G_CALLBACK(refuse_destination), nullptr);
  webkit_download_cancel(download);
}

// What the right-click menu keeps: copying the selection and selecting. The
// rest (saving a link or a picture, opening one elsewhere, reloading) would
// reach past the page; a menu with nothing left is not shown.
bool kept_in_menu(WebKitContextMenuItem* item) {
  if (webkit_context_menu_item_is_separator(item)) return false;
  const WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(item);
  return action == WEBKIT_CONTEXT_MENU_ACTION_COPY || action == WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer data) {
  const auto* window = static_cast<const GtkShellWindow*>(data);
  std::vector<WebKitContextMenuAction> kept;
  for (GList* item = webkit_context_menu_get_items(menu); item; item = item->next) {
    auto* entry = static_cast<WebKitContextMenuItem*>(item->data);
    if (kept_in_menu(entry)) kept.push_back(webkit_context_menu_item_get_stock_action(entry));
  }
  // The kept items are made again with the page's words: WebKit labels them
  // in the session's language.
  webkit_context_menu_remove_all(menu);
  const MenuLabels labels = menu_labels(window->language);
  for (const auto action : kept) {
    const char* label = action == WEBKIT_CONTEXT_MENU_ACTION_COPY ? labels.copy : labels.select_all;
    webkit_context_menu_append(menu, webkit_context_menu_item_new_from_stock_action_with_label(action, label));
  }
  return kept.empty() ? TRUE : FALSE;
}

void on_language(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* window = static_cast<GtkShellWindow*>(data);
  if (!is_app_uri(webkit_web_view_get_uri(window->view))) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  window->language = text;
  g_free(text);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* window = static_cast<GtkShellWindow*>(data);
  if (event == WEBKIT_LOAD_FINISHED) page_loaded(*window);
  if (event != WEBKIT_LOAD_COMMITTED) return;
  // A new document: the listeners of the old one are gone with it.
  std::erase_if(window->state->listeners,
                [&](const PageListener& listener) { return listener.window == window->config.label; });
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* window = static_cast<GtkShellWindow*>(data);
  log()->error("the page of window `{}` ended ({})", window->config.label,
               reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory");
}

// ---------------------------------------------------------------- messages from the page

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* window = static_cast<GtkShellWindow*>(data);
  auto& state = *window->state;
  if (!is_app_uri(webkit_web_view_get_uri(window->view))) {
    log()->warn("dropped a message from a page outside the app in window `{}`", window->config.label);
    return;
  }
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  const std::string message_text(text);
  g_free(text);
  nlohmann::json message = common::parse_json_or_discarded(message_text);
  if (!message.is_object() || !message.contains("id") || !message["id"].is_number_integer() ||
      !message.contains("cmd") || !message["cmd"].is_string()) {
    log()->warn("dropped a malformed message from window `{}`", window->config.label);
    return;
  }
  // The text of the arguments goes along: records among them are read in
  // the order their members were written.
  const auto arguments_text = common::json_member_text(message_text, "args");
  PageCall call{.window_label = window->config.label,
                .id = message["id"].get<int64_t>(),
                .command = message["cmd"].get<std::string>(),
                .arguments = message.contains("args") ? message["args"] : nlohmann::json::object(),
                .arguments_text = arguments_text ? std::string(*arguments_text) : std::string()};
  dispatch_page_call(state, std::move(call));
}

void on_frame_drawn(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data) {
  page_frame_drawn(*static_cast<GtkShellWindow*>(data));
}

// ---------------------------------------------------------------- page scripts

struct ScriptCall {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<ShellExpected<nlohmann::json>> result{};

  void finish(ShellExpected<nlohmann::json> value) {
    {
      std::lock_guard lock(mutex);
      result = std::move(value);
    }
    done.notify_all();
  }
};

void script_finished(GObject* source, GAsyncResult* async_result, gpointer data) {
  std::unique_ptr<std::shared_ptr<ScriptCall>> call(static_cast<std::shared_ptr<ScriptCall>*>(data));
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), async_result, &error);
  if (!value) {
    std::string message = fmt::format("the page script failed: {}", error ? error->message : "no result");
    if (error) g_error_free(error);
    (*call)->finish(tl::unexpected(message));
    return;
  }
  nlohmann::json answer = nullptr;
  if (!jsc_value_is_undefined(value)) {
    gchar* json = jsc_value_to_json(value, 0);
    if (json) answer = common::parse_json_or_discarded(json);
    g_free(json);
  }
  g_object_unref(value);
  (*call)->finish(std::move(answer));
}

gboolean mark_timed_out(gpointer data) {
  *static_cast<bool*>(data) = true;
  return G_SOURCE_REMOVE;
}

}  // namespace

std::string bridge_script() { return std::string(kBridgeScript); }

std::string label_script(std::string_view label) {
  return fmt::format("Object.defineProperty(window, \"__TARVO_WINDOW_LABEL__\", {{ value: {} }});\n", js_string(label));
}

std::vector<std::string> GtkShell::injected_scripts(std::span<const WindowConfig> windows) {
  std::vector<std::string> scripts{bridge_script()};
  for (const auto& window : windows) scripts.push_back(label_script(window.label));
  return scripts;
}

ShellResult prepare_web_context(GtkShell::State& state) {
  if (auto private_storage = make_web_storage_private(); !private_storage) {
    return tl::unexpected("the web views' folders could not be made private: " + private_storage.error());
  }
  state.context = webkit_web_context_new();
  if (!state.context) return tl::unexpected(std::string("the web context could not be created"));
  // The pages come from the program itself: no browsing caches worth their
  // memory.
  webkit_web_context_set_cache_model(state.context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  const std::string scheme(kAppScheme);
  webkit_web_context_register_uri_scheme(state.context, scheme.c_str(), serve_request, &state, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(state.context);
  // Module scripts with `crossorigin` need a secure, CORS-enabled scheme.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  g_signal_connect(state.context, "download-started", G_CALLBACK(on_download_started), &state);
  return {};
}

WebKitWebView* create_web_view(GtkShell::State& state, GtkShellWindow& window, WebKitWebView* related) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  for (const auto& text : {label_script(window.config.label), bridge_script(), std::string(kFrameScript),
                           std::string(kLanguageScript)}) {
    WebKitUserScript* script = webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  const std::string signal = fmt::format("script-message-received::{}", kMessageChannel);
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_message), &window);
  webkit_user_content_manager_register_script_message_handler(content, std::string(kMessageChannel).c_str());
  const std::string frame_signal = fmt::format("script-message-received::{}", kFrameChannel);
  g_signal_connect(content, frame_signal.c_str(), G_CALLBACK(on_frame_drawn), &window);
  webkit_user_content_manager_register_script_message_handler(content, std::string(kFrameChannel).c_str());
  const std::string language_signal = fmt::format("script-message-received::{}", kLanguageChannel);
  g_signal_connect(content, language_signal.c_str(), G_CALLBACK(on_language), &window);
  webkit_user_content_manager_register_script_message_handler(content, std::string(kLanguageChannel).c_str());

  WebKitSettings* settings = webkit_settings_new();
  // The windows may run on a display without a GPU (a virtual X server);
  // software drawing works everywhere. Not for a translucent window: drawn
  // without compositing, WebKit lays each update over what its last frame
  // left, so a closed card stays where the page now draws nothing; composited
  // (in software where there is no GPU), every frame is drawn whole.
  webkit_settings_set_hardware_acceleration_policy(settings, window.config.transparent
                                                                 ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                                                 : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // The pages never navigate back: no document kept for it.
  webkit_settings_set_enable_page_cache(settings, FALSE);

  // One web process for all the windows: each page of its own would cost a
  // whole WebKit process while its window sits hidden.
  auto* view = WEBKIT_WEB_VIEW(related != nullptr
                                   ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                                                  content, "settings", settings, nullptr)
                                   : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", state.context,
                                                  "user-content-manager", content, "settings", settings, nullptr));
  g_object_unref(content);
  g_object_unref(settings);
  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), &window);
  g_signal_connect(view, "create", G_CALLBACK(on_create), &window);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), &window);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &window);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &window);
  return view;
}

void disconnect_web_view(GtkShellWindow& window) {
  if (window.view == nullptr) return;
  g_signal_handlers_disconnect_by_data(window.view, &window);
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(window.view), &window);
}

void hand_held_events(GtkShellWindow& window, const PageListener& listener) {
  for (const auto& held : window.held_events) {
    if (held.event != listener.event || !listener_takes(listener, held.target)) continue;
    evaluate(window.view, fmt::format("window.__TARVO_EVENT__([{}], {}, {});", listener.id, js_string(held.event),
                                      js_string(held.payload_text)));
  }
}

void answer_page(GtkShell::State& state, std::string_view label, int64_t id, bool ok, std::string_view json) {
  auto* window = state.find_window(label);
  if (!window || !window->view) return;
  evaluate(window->view, fmt::format("window.__TARVO_ANSWER__({}, {}, {});", id, ok, js_string(json)));
}

void deliver_event(GtkShell::State& state, const std::optional<std::string>& target, const std::string& event,
                   const std::string& payload_text) {
  // Per window, the ids of its listeners that take the event.
  std::map<std::string, std::vector<uint64_t>> ids;
  for (const auto& listener : state.listeners) {
    if (listener.event == event && listener_takes(listener, target)) ids[listener.window].push_back(listener.id);
  }
  for (auto& [label, window] : state.windows) {
    // A page still to load when shown keeps what is sent to it by name.
    const bool addressed_before_page =
        window->config.load_when_shown && !window->page_requested && target && *target == label;
    if ((window->holding_events || addressed_before_page) && window->held_events.size() < kMaxHeldEvents)
      window->held_events.push_back({target, event, payload_text});
  }
  for (const auto& [label, listener_ids] : ids) {
    auto* window = state.find_window(label);
    if (!window || !window->view) continue;
    evaluate(window->view, fmt::format("window.__TARVO_EVENT__({}, {}, {});", nlohmann::json(listener_ids).dump(),
                                       js_string(event), js_string(payload_text)));
  }
}

ShellExpected<nlohmann::json> GtkShell::run_page_script(std::string_view label, std::string_view async_function_body,
                                                        std::chrono::milliseconds timeout) {
  auto call = std::make_shared<ScriptCall>();
  auto start = [state = state_.get(), label = std::string(label), body = std::string(async_function_body),
                call]() -> ShellResult {
    auto* window = state->find_window(label);
    if (!window) return tl::unexpected(missing_window_text(label));
    // A caller waiting on a hidden window's page need not wait for the
    // pages on screen.
    request_page(*window);
    webkit_web_view_call_async_javascript_function(window->view, body.c_str(), static_cast<gssize>(body.size()),
                                                   nullptr, nullptr, nullptr, nullptr, script_finished,
                                                   new std::shared_ptr<ScriptCall>(call));
    return {};
  };
  if (on_event_loop_thread()) {
    if (auto started = start(); !started) return tl::unexpected(started.error());
    bool timed_out = false;
    const guint timer = g_timeout_add(static_cast<guint>(timeout.count()), mark_timed_out, &timed_out);
    while (!timed_out) {
      {
        std::lock_guard lock(call->mutex);
        if (call->result) break;
      }
      g_main_context_iteration(nullptr, TRUE);
    }
    if (!timed_out) g_source_remove(timer);
  } else {
    if (auto started = run_on_loop(*state_, std::move(start)); !started) return tl::unexpected(started.error());
    std::unique_lock lock(call->mutex);
    call->done.wait_for(lock, timeout, [&] { return call->result.has_value(); });
  }
  std::lock_guard lock(call->mutex);
  if (!call->result) return tl::unexpected(fmt::format("the page script did not finish within {} ms", timeout.count()));
  return *call->result;
}

}  // namespace tarvo::platform
