#pragma once

// The account area of the front end: signing in and out, registering, the
// verification and password-reset mails, the account state, the paid
// background operations the journal still holds for the account, and
// feedback. The account component does the work; every body here runs it on
// the blocking pool (it waits on the backend and takes the account lock),
// and the command task only waits for it. Errors reach the front end as the
// account component words them.
//
// The windows follow the account through "tarvo://account-state-changed"
// (payload null), sent after every sign-in and sign-out, after every
// `account_refresh`, and whenever `account_login` or `account_status` leave
// the verified state different from what it was before they ran.

#include "desktop/commands/command.hpp"
#include "platform/shell/shell.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <functional>
#include <string>

namespace tarvo::account {
struct AutomaticRequest;
}

namespace tarvo::desktop {

class AppState;

// Sends "tarvo://account-state-changed" with a null payload to every window.
// A failure is logged as a warning and goes no further: the caller's result
// never depends on it.
void emit_account_state_changed(platform::Shell& shell);

// One item of the `account_operations` list: operation_hash, scope,
// request_key, state, request_id (null while unknown), created_at,
// updated_at, active (held by a live owner), eligible, in that order.
nlohmann::ordered_json operation_summary(const account::AutomaticRequest& operation);

// The flows of the commands whose outcome the windows must hear about, over
// the blocking body each runs: the account operation in the program, a body
// of their own in tests. A body that cannot be joined gives "task join: ...".
using BlockingBody = std::function<CommandResult()>;

// `account_login`: notifies after every success; after a failure only when
// the verified state changed meanwhile.
CommandResult run_account_login(platform::Shell& shell, BlockingBody sign_in);
// `account_status`: notifies when the verified state changed, whatever the
// outcome (a refresh that finds the session revoked signs out and fails).
CommandResult run_account_status(platform::Shell& shell, BlockingBody refresh);
// `account_refresh`: notifies after every completed refresh, also a failed one.
CommandResult run_account_refresh(platform::Shell& shell, BlockingBody refresh);
// `account_logout`: notifies after a successful sign-out only.
CommandResult run_account_logout(platform::Shell& shell, BlockingBody sign_out);

// `account_resolve_operation` once its arguments are read: runs `abandon`
// (which returns the released operation's scope) and, for the scope
// "memory_learning", puts the learning jobs waiting for recovery back into
// the queue on the state's store connection. Only when both succeed is the
// index generation raised, so the indexer reconsiders work the released
// fence held back; the result is null.
using AbandonBody = std::function<tl::expected<std::string, std::string>()>;
CommandResult run_account_resolve_operation(AppState& state, AbandonBody abandon);

void register_account_commands(CommandBodies& bodies);

}  // namespace tarvo::desktop
