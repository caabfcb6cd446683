/*
 * Each record is a plain struct whose static fields() ties its members to the argument names the
 * front end uses, so one description serves the decoding of every command here. The names are
 * camel case where the members are snake case, as with totpCode and totp_code; renaming a member
 * is local, but changing the string changes the command's interface.
 */
#pragma once

// The typed parameters of the account and feedback commands, one record per
// command in the order its table row decodes them.

#include "desktop/commands/arg_record.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <tuple>

namespace tarvo::desktop {

struct AccountLoginArgs {
  std::string email;
  std::string password;
  // Stays optional up to sign_in, which receives an empty optional when no code was given.
  std::optional<std::string> totp_code;
  static constexpr auto fields() {
    return std::tuple(arg_field("email", &AccountLoginArgs::email), arg_field("password", &AccountLoginArgs::password),
                      arg_field("totpCode", &AccountLoginArgs::totp_code));
  }
};

struct AccountRegisterArgs {
  std::string email;
  std::string password;
  // Without a value the handler passes "en".
  std::optional<std::string> locale;
  static constexpr auto fields() {
    return std::tuple(arg_field("email", &AccountRegisterArgs::email),
                      arg_field("password", &AccountRegisterArgs::password),
                      arg_field("locale", &AccountRegisterArgs::locale));
  }
};

struct AccountForgotPasswordArgs {
  std::string email;
  std::optional<std::string> locale;
  static constexpr auto fields() {
    return std::tuple(arg_field("email", &AccountForgotPasswordArgs::email),
                      arg_field("locale", &AccountForgotPasswordArgs::locale));
  }
};

// Carries no email, unlike the password reset; the handler passes on the locale alone.
struct AccountResendVerificationArgs {
  std::optional<std::string> locale;
  static constexpr auto fields() { return std::tuple(arg_field("locale", &AccountResendVerificationArgs::locale)); }
};

struct AccountCheckOperationArgs {
  std::string operation_hash;
  static constexpr auto fields() {
    return std::tuple(arg_field("operationHash", &AccountCheckOperationArgs::operation_hash));
  }
};

struct AccountResolveOperationArgs {
  std::string operation_hash;
  // Passed with the hash to abandon_operation; false unless the caller sets it.
  bool abandon = false;
  static constexpr auto fields() {
    return std::tuple(arg_field("operationHash", &AccountResolveOperationArgs::operation_hash),
                      arg_field("abandon", &AccountResolveOperationArgs::abandon));
  }
};

struct FeedbackSubmitArgs {
  // Kept as raw JSON and handed to submit_feedback unchanged, so no form field is checked at this
  // level.
  nlohmann::json body;
  static constexpr auto fields() { return std::tuple(arg_field("body", &FeedbackSubmitArgs::body)); }
};

}  // namespace tarvo::desktop
