#pragma once

// From the application text of a request to one application: an absolute
// path names an executable, anything else a catalogue entry by its display
// name or executable name; a name or path that stands for more than one
// running process is refused rather than guessed.

#include "cua/protocol/errors.hpp"
#include "cua/service/server/service_session.hpp"

#include <tl/expected.hpp>

#include <string_view>
#include <vector>

namespace tarvo::cua::service {

// Resolution against a given catalogue (in catalogue order); the result
// passed check_app_allowed().
tl::expected<AppRecord, AppError> resolve_app_identifier(std::string_view identifier, const std::vector<AppRecord>& catalogue);

// Resolution for the session: a bound instance when the identifier already
// names one, else the catalogue's answer, bound when it runs.
tl::expected<AppRecord, CuaError> resolve_app_instance(ServiceSession& session, std::string_view identifier);

}  // namespace tarvo::cua::service
