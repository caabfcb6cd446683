#pragma once

// The protobuf body of an OTLP export request, byte for byte what the
// library's serializer writes, in one pass: the message is written from its
// end towards its start, so each nested message's length is known when its
// head is written and no sizing pass over the tree is needed. A message this
// writer does not know, or one holding unknown or deprecated fields, is
// written by the library.

#include <google/protobuf/message.h>

#include <string>

namespace tarvo::otel {

std::string encode_otlp_protobuf(const google::protobuf::Message& request);

}  // namespace tarvo::otel
