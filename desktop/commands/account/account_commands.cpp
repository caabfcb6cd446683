/*
 * Connects the account and feedback commands to the account library. A handler copies its
 * arguments into a body, has that body run as blocking work and returns its result as JSON or as
 * an error text. Commands that can change the session go through the run_account_* functions,
 * which take the body as a parameter and decide when the windows are told to reload the account.
 * Those rules differ by command: login and status compare the verified flag before and after,
 * refresh always announces, and logout announces only success. Resolving an operation can also
 * requeue learning jobs and moves the index generation on.
 */
#include "desktop/commands/account/account_commands.hpp"

#include "account/account_status.hpp"
#include "account/feedback.hpp"
#include "account/journal/journal_store.hpp"
#include "account/journal/operations.hpp"
#include "account/session.hpp"
#include "account/sign_in.hpp"
#include "common/logging/logging.hpp"
#include "desktop/commands/account/account_args.hpp"
#include "desktop/operations/shell_operations.hpp"
#include "desktop/startup/log_target.hpp"
#include "desktop/state/app_state.hpp"
#include "desktop/windows/events.hpp"
#include "file-watch/index_generation.hpp"
#include "memory/learning/learning_jobs.hpp"
#include "memory/memory_error.hpp"

#include <optional>
#include <string_view>
#include <utility>

namespace tarvo::desktop {
namespace {

// The backend's language when the front end names none.
constexpr std::string_view kDefaultLocale = "en";

// T must be convertible to nlohmann::json; the error text passes through unchanged.
template <class T>
CommandResult as_result(tl::expected<T, std::string> outcome) {
  if (!outcome) return tl::unexpected(std::move(outcome).error());
  return nlohmann::json(std::move(*outcome));
}

// Only an absent locale becomes "en"; an empty string counts as a value and is passed on as it is.
std::string locale_or_default(const std::optional<std::string>& locale) {
  return locale.value_or(std::string(kDefaultLocale));
}

// A verified account's questions search the vectors: once a command has
// left the account verified, their read starts in the background rather
// than on the first question.
void read_vectors_when_verified(CommandContext& context) {
  // The handlers call this after success and failure alike, and nothing about the outcome is
  // passed along.
  context.state.semantic_index_load.start(context.state.store);
}

CommandResult account_login(CommandContext& context, const AccountLoginArgs& args) {
  CommandResult outcome = run_account_login(
      context.shell,
      [email = args.email, password = args.password, code = args.totp_code]() -> CommandResult {
        // The view points into the closure's own copy of the code, which outlives the sign_in
        // call.
        std::optional<std::string_view> one_time_code;
        if (code) one_time_code = *code;
        return as_result(account::sign_in(email, password, one_time_code));
      });
  read_vectors_when_verified(context);
  return outcome;
}

// Emits no account event and starts no vector read, whatever the result.
CommandResult account_register(CommandContext&, const AccountRegisterArgs& args) {
  return run_blocking([email = args.email, password = args.password,
                       locale = locale_or_default(args.locale)]() -> CommandResult {
    return as_result(account::register_account(email, password, locale));
  });
}

// Shares its body with account_refresh; the two differ in when the windows hear of it. Here they
// do only if the verified flag flipped.
CommandResult account_status(CommandContext& context) {
  CommandResult outcome =
      run_account_status(context.shell, [] { return as_result(account::refresh_account_identity()); });
  read_vectors_when_verified(context);
  return outcome;
}

CommandResult account_refresh(CommandContext& context) {
  CommandResult outcome =
      run_account_refresh(context.shell, [] { return as_result(account::refresh_account_identity()); });
  read_vectors_when_verified(context);
  return outcome;
}

CommandResult account_logout(CommandContext& context) {
  return run_account_logout(context.shell, []() -> CommandResult {
    if (auto signed_out = account::sign_out(); !signed_out) return tl::unexpected(std::move(signed_out).error());
    // Success carries no data, so the front end receives JSON null.
    return nullptr;
  });
}

CommandResult account_forgot_password(CommandContext&, const AccountForgotPasswordArgs& args) {
  return run_blocking([email = args.email, locale = locale_or_default(args.locale)] {
    return as_result(account::request_password_reset(email, locale));
  });
}

CommandResult account_resend_verification(CommandContext&, const AccountResendVerificationArgs& args) {
  return run_blocking(
      [locale = locale_or_default(args.locale)] { return as_result(account::resend_verification(locale)); });
}

CommandResult account_operations(CommandContext&) {
  return run_blocking([]() -> CommandResult {
    auto listed = account::list_pending_operations();
    if (!listed) return tl::unexpected(std::move(listed).error());
    // The ordered type keeps the keys in the order operation_summary inserts them; plain
    // nlohmann::json would sort them.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const account::AutomaticRequest& operation : *listed) list.push_back(operation_summary(operation));
    return ordered_result(list);
  });
}

CommandResult account_check_operation(CommandContext&, const AccountCheckOperationArgs& args) {
  return run_blocking([hash = args.operation_hash] { return as_result(account::check_operation(hash)); });
}

// The body returns the operation's scope, which run_account_resolve_operation needs to choose the
// follow-up work.
CommandResult account_resolve_operation(CommandContext& context, const AccountResolveOperationArgs& args) {
  return run_account_resolve_operation(context.state, [hash = args.operation_hash, abandon = args.abandon] {
                                         return account::abandon_operation(hash, abandon);
                                       });
}

CommandResult feedback_submit(CommandContext&, const FeedbackSubmitArgs& args) {
  return run_blocking([form = args.body] { return as_result(account::submit_feedback(form)); });
}

CommandResult feedback_list(CommandContext&) {
  return run_blocking([] { return as_result(account::list_feedback()); });
}

}  // namespace

// A failed emit is only logged, so the account command that caused it keeps its own result.
void emit_account_state_changed(platform::Shell& shell) {
  if (auto sent = shell.emit(kAccountStateChangedEvent, nullptr); !sent) {
    common::logger(kLogTarget)->warn("failed to notify Tarvo windows of an account transition error={}", sent.error());
  }
}

nlohmann::ordered_json operation_summary(const account::AutomaticRequest& operation) {
  nlohmann::ordered_json summary = nlohmann::ordered_json::object();
  summary["operation_hash"] = operation.operation_hash;
  summary["scope"] = operation.scope;
  summary["request_key"] = operation.request_key;
  summary["state"] = operation.state;
  // The key is present even without a request id, with null as its value.
  summary["request_id"] = operation.request_id ? nlohmann::ordered_json(*operation.request_id) : nullptr;
  summary["created_at"] = operation.created_at;
  summary["updated_at"] = operation.updated_at;
  // The summary's name for lease_live; the other keys match their members.
  summary["active"] = operation.lease_live;
  summary["eligible"] = operation.eligible;
  return summary;
}

CommandResult run_account_login(platform::Shell& shell, BlockingBody sign_in) {
  // Must be read before the body runs, since sign-in may change it. A failed login that turns true
  // into false is still announced, while one that leaves the flag as it was is silent.
  const bool before = account::account_session_verified();
  CommandResult outcome = run_blocking(std::move(sign_in));
  // A new session is news even when it looks like the old one: the windows
  // reload the account.
  if (outcome || account::account_session_verified() != before) emit_account_state_changed(shell);
  return outcome;
}

CommandResult run_account_status(platform::Shell& shell, BlockingBody refresh) {
  const bool before = account::account_session_verified();
  CommandResult outcome = run_blocking_command_body(std::move(refresh));
  // Compares the flag alone: true to false or false to true is announced, but true to true is
  // silent even if other account details changed.
  if (account::account_session_verified() != before) emit_account_state_changed(shell);
  return outcome;
}

CommandResult run_account_refresh(platform::Shell& shell, BlockingBody refresh) {
  CommandResult outcome = run_blocking_command_body(std::move(refresh));
  // Unconditional, so the windows reload after a failed refresh as well.
  emit_account_state_changed(shell);
  return outcome;
}

CommandResult run_account_logout(platform::Shell& shell, BlockingBody sign_out) {
  CommandResult outcome = run_blocking(std::move(sign_out));
  // A failed sign-out returns its error and tells the windows nothing.
  if (outcome) emit_account_state_changed(shell);
  return outcome;
}

// Works in two blocking steps. The first releases the operation and yields its scope; if that
// fails, nothing else happens. The second runs only for the memory-learning scope and requeues its
// jobs. Success returns null, so the scope itself never reaches the caller.
CommandResult run_account_resolve_operation(AppState& state, AbandonBody abandon) {
  CommandResult released = run_blocking([abandon = std::move(abandon)]() -> CommandResult {
    auto scope = abandon();
    if (!scope) return tl::unexpected(std::move(scope).error());
    return nlohmann::json(std::move(*scope));
  });
  if (!released) return released;

  // The scope may come back as something other than a string; testing the type first keeps get_ref
  // from throwing, and such a result skips the requeue.
  if (released->is_string() && released->get_ref<const std::string&>() == account::kJournalScopeMemoryLearning) {
    CommandResult requeued = run_blocking([store = state.store]() -> CommandResult {
      // The guard lives to the end of this body, so the store stays locked while the jobs are
      // requeued.
      auto guard = store.lock();
      if (!guard) return tl::unexpected(guard.error().message());
      // Only failure matters here; the number of requeued jobs is dropped, and zero is a success.
      auto count = memory::requeue_recoverable_learning_jobs((*guard)->connection);
      if (!count) return tl::unexpected(count.error().message());
      return nullptr;
    });
    // The operation stays released, but the jobs it held back are still
    // waiting, so nothing has changed for the indexer yet.
    if (!requeued) return requeued;
  }
  // Reached for every released operation, whatever its scope, once any requeue it needed has
  // succeeded.
  file_watch::increment_index_generation();
  return nullptr;
}

// The record type given here must match the handler's second parameter; NoArgs handlers take the
// context alone.
void register_account_commands(CommandBodies& bodies) {
  bodies.add<AccountLoginArgs>("account_login", account_login);
  bodies.add<AccountRegisterArgs>("account_register", account_register);
  bodies.add<NoArgs>("account_status", account_status);
  bodies.add<NoArgs>("account_refresh", account_refresh);
  bodies.add<NoArgs>("account_logout", account_logout);
  bodies.add<AccountForgotPasswordArgs>("account_forgot_password", account_forgot_password);
  bodies.add<AccountResendVerificationArgs>("account_resend_verification", account_resend_verification);
  bodies.add<NoArgs>("account_operations", account_operations);
  bodies.add<AccountCheckOperationArgs>("account_check_operation", account_check_operation);
  bodies.add<AccountResolveOperationArgs>("account_resolve_operation", account_resolve_operation);
  bodies.add<FeedbackSubmitArgs>("feedback_submit", feedback_submit);
  bodies.add<NoArgs>("feedback_list", feedback_list);
}

}  // namespace tarvo::desktop
