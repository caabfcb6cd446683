// Feeds arbitrary bytes to the key chord reader as a chord the model asks to
// press. Every key it gives is one name in its normal form (trimmed, ASCII
// letters lowered, no alias left, no "+" but the plus key itself); the
// chord written back from its keys reads the same and has no empty key;
// UTF-8 gives UTF-8 keys;
// the reading is the same twice; and its time and the keys' size grow with
// the chord, not faster.
//
// The same bytes, when they are JSON, go to the request reader as the body
// of a frame: a request it reads is read the same from both its written
// forms, and the envelope check passes exactly when its fields are right.

#include "common/fuzzing/processor_time.hpp"
#include "common/json/json_reader.hpp"
#include "common/text/unicode.hpp"
#include "cua/protocol/key_chord.hpp"
#include "cua/protocol/request.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

using tarvo::fuzzing::processor_seconds_of;

namespace {

[[noreturn]] void fail(const char* what, std::string_view chord, std::string_view detail) {
  std::fprintf(stderr, "%s\nchord: %.*s\n%.*s\n", what, static_cast<int>(std::min<std::size_t>(chord.size(), 300)),
               chord.data(), static_cast<int>(std::min<std::size_t>(detail.size(), 300)), detail.data());
  std::abort();
}

// The chord of `keys` in normal form: joined by "+", the plus key spelled
// "plus", which reads back wherever it stands.
std::string written_back(const std::vector<std::string>& keys) {
  std::string chord;
  for (const std::string& key : keys) {
    if (!chord.empty()) chord += '+';
    chord += key == "+" ? "plus" : key;
  }
  return chord;
}

void check_key(std::string_view chord, const std::string& key) {
  if (key.empty()) fail("an empty key", chord, "");
  if (tarvo::common::trim_white_space_view(key) != key) fail("a key with white space around it", chord, key);
  if (std::any_of(key.begin(), key.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) {
    fail("a key with an upper-case letter", chord, key);
  }
  if (key != "+" && key.find('+') != std::string::npos) fail("a key holding a plus", chord, key);
  if (tarvo::cua::next_key_token(key) != key) fail("a key not in its normal form", chord, key);
  if (tarvo::common::is_valid_utf8(chord) && !tarvo::common::is_valid_utf8(key)) fail("a key not UTF-8", chord, key);
}

std::string repeated(std::string_view text, std::size_t size) {
  std::string out;
  while (out.size() < size) out += text;
  return out;
}

void check_linear(std::string_view chord, std::size_t at_least) {
  const std::string little = repeated(chord, std::max(at_least, chord.size()));
  const std::string large = repeated(little, 16 * little.size());
  const double t_little = processor_seconds_of([&] { (void)tarvo::cua::split_key_chord(little); }, 3);
  const double t_large = processor_seconds_of([&] { (void)tarvo::cua::split_key_chord(large); });
  if (t_large > 64 * t_little + 0.05) {
    fail("time grows faster than the chord", chord, std::to_string(t_little) + " s, then " + std::to_string(t_large));
  }
}

bool same_request(const tarvo::cua::Request& a, const tarvo::cua::Request& b) {
  return a.jsonrpc == b.jsonrpc && a.id == b.id && a.method == b.method && a.params == b.params &&
         a.client_api_version == b.client_api_version && a.turn_metadata == b.turn_metadata &&
         a.deadline_unix_milliseconds == b.deadline_unix_milliseconds;
}

void check_request(std::string_view body) {
  namespace cua = tarvo::cua;
  const auto value = tarvo::common::parse_json(body);
  if (!value) return;
  const auto request = cua::read_request(*value);
  const auto again = cua::read_request(*value);
  if (request.has_value() != again.has_value() ||
      (request ? !same_request(*request, *again) : request.error() != again.error())) {
    fail("the request is not read the same twice", body, "");
  }
  if (!request) {
    if (request.error().empty() || !tarvo::common::is_valid_utf8(request.error())) {
      fail("a request refused without a UTF-8 reason", body, request.error());
    }
    return;
  }
  const nlohmann::json object = cua::write_request(*request);
  const nlohmann::json array = {request->jsonrpc, request->id, request->method, request->params,
                                request->client_api_version, request->turn_metadata,
                                request->deadline_unix_milliseconds};
  for (const nlohmann::json& written : {object, array}) {
    const auto reread = cua::read_request(written);
    if (!reread || !same_request(*reread, *request)) {
      fail("the request written anew reads otherwise", body, written.dump());
    }
  }
  const bool envelope = request->jsonrpc == cua::kJsonRpcVersion &&
                        request->client_api_version == cua::kClientApiVersion && request->params.is_object() &&
                        (request->turn_metadata.is_null() || request->turn_metadata.is_object());
  if (cua::check_request_envelope(*request, request->id).has_value() != envelope) {
    fail("the envelope check decides otherwise", body, "");
  }
  if (request->id != 0 && cua::check_request_envelope(*request, request->id - 1)) fail("another id passes", body, "");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A megabyte of the shapes that once cost more than their size: pluses in
  // pairs, each pair a step deeper, and white space between them.
  check_linear("++", 1 << 16);
  check_linear(" ++", 1 << 16);
  check_linear("ctrl+", 1 << 16);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view chord(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> keys = tarvo::cua::split_key_chord(chord);
  if (tarvo::cua::split_key_chord(chord) != keys) fail("not deterministic", chord, "");

  std::size_t bytes = 0;
  for (const std::string& key : keys) {
    check_key(chord, key);
    bytes += key.size();
  }
  // Each key but a plus stands on a piece between pluses; an alias is at
  // most three bytes longer than itself ("ctrl" for "control").
  const std::size_t pluses = static_cast<std::size_t>(std::count(chord.begin(), chord.end(), '+'));
  if (keys.size() > pluses + 1) fail("more keys than pieces", chord, std::to_string(keys.size()));
  if (bytes > 2 * size) fail("keys larger than the chord", chord, std::to_string(bytes));

  if (tarvo::cua::split_key_chord(written_back(keys)) != keys) {
    fail("the keys written back read otherwise", chord, written_back(keys));
  }
  // The same keys read from the chord with white space around it and
  // around each piece.
  std::string spaced = " ";
  for (const std::string& key : keys) {
    if (spaced.size() > 1) spaced += "\t+ ";
    spaced += key == "+" ? "Plus" : key;
  }
  spaced += " \xE2\x80\x83";
  if (tarvo::cua::split_key_chord(spaced) != keys) fail("white space around the pieces counts", chord, spaced);

  // A chord of text without an empty key names keys; the keys written
  // back never have an empty one, and a chord without a plus has none.
  const bool empty_key = tarvo::cua::key_chord_has_empty_key(chord);
  if (!empty_key && !tarvo::common::trim_white_space_view(chord).empty() && keys.empty()) {
    fail("no empty key, yet no key", chord, "");
  }
  if (tarvo::cua::key_chord_has_empty_key(written_back(keys))) fail("the keys written back have an empty key", chord, "");
  if (chord.find('+') == std::string_view::npos && empty_key) fail("an empty key without a plus", chord, "");

  check_request(chord);

  // One chord in sixty-four, repeated to 8 KiB and to sixteen times that.
  if (size > 0 && std::hash<std::string_view>()(chord) % 64 == 0) check_linear(chord, 1 << 13);
  return 0;
}
