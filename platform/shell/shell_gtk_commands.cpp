// The invocations of the pages: the program's own commands go to its invoke
// handler; the shell's plugin commands run here once the window's grant
// admits them. Every invocation is answered exactly once.

#include "platform/shell/shell_gtk_state.hpp"

#include <fmt/format.h>

#include <atomic>
#include <map>

namespace tarvo::platform {
namespace {

// A JSON string holding `text`, bad UTF-8 replaced.
std::string json_text(std::string_view text) {
  // With its default handler dump() throws on invalid UTF-8, so the replace handler is what lets
  // any text be sent. Quotes are added and escapes applied: a"b becomes "a\"b".
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The answer of one page call. When the program drops every copy of its
// reply without calling it, the page is told so instead of waiting forever.
class PendingAnswer {
 public:
  // Only a weak reference to the state is held, so a reply the program keeps for long does not
  // keep the shell alive.
  PendingAnswer(std::weak_ptr<GtkShell::State> state, std::string label, int64_t id)
      : state_(std::move(state)), label_(std::move(label)), id_(id) {}
  // A copy would carry its own answered_ flag, and its destructor could then answer the same call
  // a second time.
  PendingAnswer(const PendingAnswer&) = delete;
  PendingAnswer& operator=(const PendingAnswer&) = delete;
  ~PendingAnswer() {
    // Runs when the last shared_ptr to this answer goes. exchange() returns the earlier value, so
    // a call already answered stays as it is.
    if (!answered_.exchange(true)) deliver(false, json_text("the command ended without an answer"));
  }

  void send(bool ok, std::string json) {
    // The first answer wins and later ones are dropped without error. Test and set are one atomic
    // step, so two racing replies cannot both get through.
    if (answered_.exchange(true)) return;
    deliver(ok, std::move(json));
  }
  void resolve(const nlohmann::json& value) {
    send(true, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
  void reject(std::string_view message) { send(false, json_text(message)); }

 private:
  // Hands the answer over through post() instead of calling the page directly, which is why label,
  // id and JSON travel by value: this object may be destroyed before the task runs.
  void deliver(bool ok, std::string json) {
    auto state = state_.lock();
    if (!state) return;
    (void)state->post([raw = state.get(), label = label_, id = id_, ok, json = std::move(json)] {
      answer_page(*raw, label, id, ok, json);
    });
  }

  std::weak_ptr<GtkShell::State> state_;
  std::string label_;
  int64_t id_;
  std::atomic<bool> answered_ = false;
};

using Answer = std::shared_ptr<PendingAnswer>;
using PluginCommand = void (*)(GtkShell::State& state, const PageCall& call, const Answer& answer);

// Gives nullopt alike for a missing argument, one of another type, and arguments that are no
// object; callers cannot tell these apart.
std::optional<std::string> string_argument(const PageCall& call, const char* name) {
  if (!call.arguments.is_object()) return std::nullopt;
  auto it = call.arguments.find(name);
  if (it == call.arguments.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Only a JSON true counts: 1, "true" and a missing argument all give false.
bool bool_argument(const PageCall& call, const char* name) {
  if (!call.arguments.is_object()) return false;
  auto it = call.arguments.find(name);
  return it != call.arguments.end() && it->is_boolean() && it->get<bool>();
}

// On nullopt the call has already been rejected here, so the caller just returns.
std::optional<std::string> event_argument(const PageCall& call, const Answer& answer) {
  auto event = string_argument(call, "event");
  if (!event) {
    answer->reject("missing the event name");
    return std::nullopt;
  }
  if (!is_valid_event_name(*event)) {
    answer->reject(
        fmt::format("invalid event name `{}`: only alphanumeric, '-', '/', ':' and '_' are allowed", *event));
    return std::nullopt;
  }
  return event;
}

// The payload goes on as JSON text, not as a bare value: the string hi yields "hi" with its
// quotes, and a missing payload yields null.
std::string payload_text(const PageCall& call) {
  auto it = call.arguments.find("payload");
  if (it == call.arguments.end()) return "null";
  return it->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void event_listen(GtkShell::State& state, const PageCall& call, const Answer& answer) {
  auto event = event_argument(call, answer);
  if (!event) return;
  PageListener listener{.id = state.next_listener_id++,
                        .window = call.window_label,
                        .event = *event,
                        .target = string_argument(call, "target")};
  state.listeners.push_back(listener);
  // The page takes its listener's id with this answer, before any event.
  answer->resolve(listener.id);
  if (auto* window = state.find_window(call.window_label)) hand_held_events(*window, listener);
}

void event_unlisten(GtkShell::State& state, const PageCall& call, const Answer& answer) {
  auto it = call.arguments.find("eventId");
  // Takes non-negative integers only: 3 passes, while -3, 3.0 and "3" are rejected.
  if (it == call.arguments.end() || !it->is_number_unsigned()) return answer->reject("missing the listener id");
  const auto id = it->get<uint64_t>();
  // The window label must match too, so a page cannot remove another window's listener by its id.
  // An id that matches nothing removes nothing, and the call still succeeds.
  std::erase_if(state.listeners, [&](const PageListener& listener) {
    return listener.id == id && listener.window == call.window_label;
  });
  answer->resolve(nullptr);
}

void event_emit(GtkShell::State& state, const PageCall& call, const Answer& answer) {
  auto event = event_argument(call, answer);
  if (!event) return;
  deliver_event(state, std::nullopt, *event, payload_text(call));
  answer->resolve(nullptr);
}

void event_emit_to(GtkShell::State& state, const PageCall& call, const Answer& answer) {
  // The target is checked before the event name, so a call lacking both is told about the target.
  auto target = string_argument(call, "target");
  if (!target) return answer->reject("missing the target window");
  auto event = event_argument(call, answer);
  if (!event) return;
  deliver_event(state, *target, *event, payload_text(call));
  answer->resolve(nullptr);
}

void window_show(GtkShell::State& state, const PageCall& call, const Answer& answer) {
  // A window that is no longer found is not an error here: the page still gets null, unlike in
  // window_set_focus.
  if (auto* window = state.find_window(call.window_label)) show_window_now(*window);
  answer->resolve(nullptr);
}

void window_hide(GtkShell::State& state, const PageCall& call, const Answer& answer) {
  if (auto* window = state.find_window(call.window_label)) hide_window_now(*window);
  answer->resolve(nullptr);
}

void window_close(GtkShell::State& state, const PageCall& call, const Answer& answer) {
  // Answered first: closing may take the page away.
  answer->resolve(nullptr);
  // GTK treats this as a close request that a delete-event handler can refuse, so the null already
  // sent does not mean the window closed.
  if (auto* window = state.find_window(call.window_label)) gtk_window_close(GTK_WINDOW(window->window));
}

void window_set_focus(GtkShell::State& state, const PageCall& call, const Answer& answer) {
  auto* window = state.find_window(call.window_label);
  if (!window) return answer->reject(missing_window_text(call.window_label));
  auto record = state.model.window(call.window_label);
  if (!record || !record->focusable) return answer->reject(cannot_take_focus_text(call.window_label));
  present_window(window->window);
  answer->resolve(nullptr);
}

void app_version(GtkShell::State& state, const PageCall&, const Answer& answer) {
  answer->resolve(state.options.version);
}

void app_name(GtkShell::State& state, const PageCall&, const Answer& answer) {
  answer->resolve(state.options.product_name);
}

void dialog_open(GtkShell::State& state, const PageCall& call, const Answer& answer) {
  const bool multiple = bool_argument(call, "multiple");
  FileChooserRequest request{
      .action = bool_argument(call, "directory") ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
      .owner = call.window_label,
      .title = string_argument(call, "title").value_or(""),
      .multiple = multiple,
  };
  // The callback owns what it needs by value and does not touch `call`. If it is destroyed without
  // running, its share of the answer goes with it, and the page gets the rejection from the
  // destructor.
  show_file_chooser(state, request, [answer, multiple](std::optional<std::vector<std::string>> paths) {
    nlohmann::json chosen = nullptr;
    // With multiple set the page gets an array even for one file, as in ["/a"]; otherwise it gets
    // the first path alone, "/a". No paths at all leaves null.
    if (paths && multiple) {
      chosen = *paths;
    } else if (paths && !paths->empty()) {
      chosen = paths->front();
    }
    answer->resolve(chosen);
  });
}

const std::map<std::string_view, PluginCommand>& plugin_commands() {
  static const std::map<std::string_view, PluginCommand> commands = {
      {"plugin:event|listen", event_listen}, {"plugin:event|unlisten", event_unlisten},
      {"plugin:event|emit", event_emit},     {"plugin:event|emit_to", event_emit_to},
      {"plugin:window|show", window_show},   {"plugin:window|hide", window_hide},
      {"plugin:window|close", window_close}, {"plugin:window|set_focus", window_set_focus},
      {"plugin:app|version", app_version},   {"plugin:app|name", app_name},
      {"plugin:dialog|open", dialog_open},
  };
  return commands;
}

}  // namespace

void dispatch_page_call(GtkShell::State& state, PageCall call) {
  // Made before any check, so each way out of this function leaves the call answered. It copies
  // the label, which is moved out of `call` further down.
  auto answer = std::make_shared<PendingAnswer>(state.self, call.window_label, call.id);
  if (call.command.starts_with("plugin:")) {
    const auto& check = state.options.allow_shell_command;
    // Without a check installed every plugin command is refused. The grant is tested before the
    // lookup, so a window without it gets the same refusal whether or not the command exists.
    if (!check || !check(call.command, call.window_label))
      return answer->reject(command_not_allowed_text(call.command));
    auto it = plugin_commands().find(call.command);
    if (it == plugin_commands().end())
      return answer->reject(fmt::format("{} is not available in this shell", call.command));
    // An array, null or scalar becomes {}, so plugin commands see their arguments as missing. The
    // program's own commands receive theirs unchanged.
    if (!call.arguments.is_object()) call.arguments = nlohmann::json::object();
    return it->second(state, call, answer);
  }
  WebInvokeHandler handler;
  {
    // The handler is copied under the lock and called after its release, so a slow handler does
    // not hold up others that need handlers_mutex.
    std::lock_guard lock(state.handlers_mutex);
    handler = state.invoke_handler;
  }
  if (!handler) return answer->reject("the program cannot take commands yet");
  handler(WebInvocation{.window_label = std::move(call.window_label),
                        .command = std::move(call.command),
                        .arguments = std::move(call.arguments),
                        .arguments_text = std::move(call.arguments_text),
                        .reply = [answer](bool ok, std::string json) { answer->send(ok, std::move(json)); }});
}

}  // namespace tarvo::platform
