#include "cua/client/approvals/computer_use_switch.hpp"

#include "common/text/ascii.hpp"
#include "common/config_env.hpp"
#include "memory/app_settings.hpp"

namespace tarvo::cua_client {

bool is_switch_on(std::string_view value) { return value == "1" || common::ascii_lower(value) == "true"; }

bool computer_use_enabled(store::Connection& connection) {
  // ConfigEnv holds only UTF-8 values, so a value that is not one reads as
  // unset here.
  const auto forced = common::ConfigEnv::instance().get(kEnableComputerUseVariable);
  if (forced && is_switch_on(*forced)) return true;
  const auto stored = memory::get_app_setting(connection, kComputerUseSetting);
  return stored && *stored && is_switch_on(**stored);
}

}  // namespace tarvo::cua_client
