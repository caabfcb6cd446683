#pragma once

// What a command body sees and returns. Every front-end command has one row in
// the command table (command_table.hpp); its body is registered by name at
// start-up through the `register_<group>_commands(CommandBodies&)` functions,
// and the dispatcher decodes the row's parameters into `CommandArgs` before the
// body runs; the body receives them as its command's typed record
// (arg_record.hpp), so it reads only values that already have the declared
// type.
//
//   void register_window_commands(CommandBodies& bodies) {
//     bodies.add<OpenMainWindowArgs>("open_main_window",
//                                    [](CommandContext& context, const OpenMainWindowArgs& args) -> CommandResult {
//       auto page = args.tab.value_or("chat");
//       ...
//       return nullptr;
//     });
//   }

#include "desktop/commands/arg_record.hpp"
#include "desktop/commands/command_args.hpp"
#include "desktop/commands/command_table.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <any>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace tarvo::platform {
class Shell;
}

namespace tarvo::desktop {

class AppState;

struct CommandContext {
  AppState& state;
  platform::Shell& shell;
  std::string window_label;  // label of the invoking window
};

// Success value (JSON null for a command without a result) or the error's
// display text.
using CommandResult = tl::expected<nlohmann::json, std::string>;

// nlohmann::json keeps object members sorted by name, which is right for the
// free-form objects of the system but not for typed records, whose members
// the front end reads in declaration order. A record built as an
// nlohmann::ordered_json goes into a result through `ordered_result`: its
// compact text travels inside the value (also nested in arrays and objects)
// and the reply writes it out unchanged.
nlohmann::json ordered_result(const nlohmann::ordered_json& record);
// The same for a record's compact text that its writer laid out itself.
nlohmann::json ordered_text_result(std::string_view text);

// The compact JSON text of a result, as the front end receives it.
std::string result_text(const nlohmann::json& result);

using CommandBody = std::function<CommandResult(CommandContext&, const CommandArgs&)>;

// Takes a command's one answer, from any thread.
using CommandAnswer = std::function<void(const CommandResult&)>;
// A synchronous command that waits on the desktop (the file manager): it
// checks its arguments on the event loop and hands the wait to another
// thread, which answers through `answer` exactly once. A body that throws
// before it handed `answer` on is answered by the dispatcher.
using DeferredCommandBody = std::function<void(CommandContext&, const CommandArgs&, CommandAnswer answer)>;

// Runs `body` on the blocking-task pool and waits for it, for bodies that
// touch the store or wait on outside work. A body that ends abnormally gives
// "task join: " followed by the pool's description of why.
CommandResult run_blocking(std::function<CommandResult()> body);

// Command name -> body, filled at start-up.
//
// A body registered with its command's record (`add<Record>`) receives the
// record, read once from the decoded parameters; a body without parameters
// registers with `NoArgs` and may take the context alone. The plain `add`
// hands the body the decoded parameters themselves (tests' stand-in bodies).
class CommandBodies {
 public:
  // A name that is not in the command table, or one added twice, is a
  // programming error and aborts.
  using Body = std::variant<CommandBody, DeferredCommandBody>;

  void add(std::string_view name, CommandBody body);
  void add_deferred(std::string_view name, DeferredCommandBody body);

  template <class Record, class Run>
  void add(std::string_view name, Run run) {
    add_body(name,
             CommandBody([run = std::move(run)](CommandContext& context, const CommandArgs& args) -> CommandResult {
               if constexpr (std::is_invocable_v<Run&, CommandContext&>) {
                 static_assert(kArgDeclarations<Record>.empty(),
                               "a body of a command with parameters takes its record");
                 (void)args;
                 return run(context);
               } else {
                 return run(context, read_args<Record>(args));
               }
             }),
             kArgDeclarations<Record>);
  }

  template <class Record, class Run>
  void add_deferred(std::string_view name, Run run) {
    add_body(name,
             DeferredCommandBody([run = std::move(run)](CommandContext& context, const CommandArgs& args,
                                                        CommandAnswer answer) {
               run(context, read_args<Record>(args), std::move(answer));
             }),
             kArgDeclarations<Record>);
  }

  const Body* find(std::string_view name) const;
  // The parameters the body's record declares, in order; none for a body
  // added without a record.
  std::optional<std::span<const ArgDeclaration>> declared_args(std::string_view name) const;
  std::size_t size() const { return bodies_.size(); }

 private:
  void add_body(std::string_view name, Body body, std::optional<std::span<const ArgDeclaration>> declared = {});

  std::map<std::string, Body, std::less<>> bodies_;
  std::map<std::string, std::span<const ArgDeclaration>, std::less<>> declared_;
};

}  // namespace tarvo::desktop
