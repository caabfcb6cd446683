#pragma once

// One member of the configured trace state: its fields written as
// "key:value" joined by ";" in key order, each key and value checked.

#include "http-client/errors/io_error.hpp"

#include <tl/expected.hpp>

#include <map>
#include <string>
#include <utility>

namespace tarvo::otel {

tl::expected<std::pair<std::string, std::string>, http_client::IoError> build_tracestate_member(
    const std::string& member_key, const std::map<std::string, std::string>& fields);

}  // namespace tarvo::otel

namespace tarvo::otel {

// Every configured member in key order, as a "tracestate" header value;
// the first bad member stops it.
tl::expected<std::string, http_client::IoError> build_tracestate(
    const std::map<std::string, std::map<std::string, std::string>>& members);

}  // namespace tarvo::otel
