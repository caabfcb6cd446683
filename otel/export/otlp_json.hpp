#pragma once

// The OTLP/JSON form of an export request: the protobuf JSON mapping with
// lowerCamelCase names, enums as integers, 64-bit integers as strings, and
// trace and span ids as lower-case hex instead of base64.

#include <google/protobuf/message.h>

#include <string>

namespace tarvo::otel {

std::string to_otlp_json(const google::protobuf::Message& request);

}  // namespace tarvo::otel
