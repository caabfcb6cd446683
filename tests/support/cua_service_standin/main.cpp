// The tests' stand-in for tarvo-cua-service. "--rpc-stdio" takes the key out
// of its environment and checks the hello exactly as the service does, then
// answers from a script the test writes to $HOME/cua-standin.json, so the
// client's tests can play results, errors, delays, broken frames and
// silence. It also records its pid, its arguments and the names of the
// variables it was given in $HOME/cua-standin-seen.json, and marks each
// request it reads with a file $HOME/cua-standin-got-<id>.
//
// Script: {"hello": {...}, "replies": [{...}, ...]}. "hello" may hold
// "servicePid_offset" (added to the real pid) or "error" (answered instead
// of the result). Reply n answers request n (the last one repeats) with
// "result", "error" (any value), "result_size" (a string result padded so
// the whole body has that many bytes), "request_size" (the request body's
// size as the result), "body" (raw body text), "length" (a bare header),
// "id_offset", "delay_ms" first, "silence" (answers nothing more) or "exit".
// "methods" maps a method name to a reply or a list of replies, taken before
// "replies": the nth request of that method over every stand-in of the same
// HOME gets the nth (the last repeats). Every request after the hello is
// appended to $HOME/cua-standin-log.jsonl as {"method", "params"}, unless
// "log" is false (then the nth request counts within this stand-in only).
//
// "--kernel-host <node> <kernel.cjs> <profile>" becomes the real
// tarvo-cua-service in its kernel-host mode, on this process's own standard
// streams; a script member "kernel" of {"silent": true} or {"first_line":
// text} plays a kernel that never gets ready instead, and {"first_line":
// text, "answers": [...]} one that writes the next answer line after each
// line it reads.

#include "common/json/json_reader.hpp"
#include "common/json/json_writer.hpp"
#include "cua/protocol/frame.hpp"
#include "cua/protocol/hello_check.hpp"
#include "cua/protocol/ipc_key.hpp"
#include "cua/protocol/request.hpp"
#include "cua/protocol/response.hpp"
#include "platform/fd_io.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

extern char** environ;

namespace {

using nlohmann::json;

std::filesystem::path home() {
  const char* value = std::getenv("HOME");
  return value == nullptr ? std::filesystem::path("/nonexistent") : std::filesystem::path(value);
}

json read_script() {
  std::ifstream in(home() / "cua-standin.json", std::ios::binary);
  if (!in) return json::object();
  std::stringstream text;
  text << in.rdbuf();
  auto value = tarvo::common::parse_json(text.str());
  return value && value->is_object() ? *value : json::object();
}

void record_start(int argc, char** argv) {
  json seen = {{"arguments", json::array()}, {"environment", json::array()}, {"pid", ::getpid()}};
  for (int i = 1; i < argc; ++i) seen["arguments"].push_back(argv[i]);
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    seen["environment"].push_back(text.substr(0, text.find('=')));
  }
  std::ofstream(home() / "cua-standin-seen.json", std::ios::binary) << tarvo::common::write_json(seen);
}

void write_bytes(const std::string& bytes) { (void)tarvo::platform::write_all(1, bytes.data(), bytes.size()); }

std::string header(std::uint32_t length) {
  std::string bytes;
  for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<char>((length >> shift) & 0xff));
  return bytes;
}

json envelope(std::uint64_t id) {
  return {{"jsonrpc", tarvo::cua::kJsonRpcVersion}, {"id", id}, {"clientApiVersion", tarvo::cua::kClientApiVersion}};
}

// A string result that makes the whole compact body `size` bytes long.
json padded_result(std::uint64_t id, std::size_t size) {
  const std::size_t bare = tarvo::common::write_json(tarvo::cua::success_response(id, "")).size();
  return tarvo::cua::success_response(id, std::string(size > bare ? size - bare : 0, 'r'));
}

// Answers one request as `reply` says; false when nothing more is answered.
bool answer(const json& reply, const json& request, std::uint64_t id) {
  if (reply.contains("delay_ms")) std::this_thread::sleep_for(std::chrono::milliseconds(reply["delay_ms"].get<int>()));
  if (reply.contains("exit")) std::_Exit(reply["exit"].get<int>());
  if (reply.value("silence", false)) return false;
  const std::uint64_t answered = id + reply.value("id_offset", 0);
  if (reply.contains("length")) {
    write_bytes(header(reply["length"].get<std::uint32_t>()));
    return true;
  }
  if (reply.contains("body")) {
    const std::string body = reply["body"].get<std::string>();
    write_bytes(header(static_cast<std::uint32_t>(body.size())) + body);
    return true;
  }
  json message = envelope(answered);
  if (reply.contains("result_size")) {
    message = padded_result(answered, reply["result_size"].get<std::size_t>());
  } else if (reply.value("request_size", false)) {
    message["result"] = tarvo::common::write_json(request).size();
  } else if (reply.contains("error")) {
    message["error"] = reply["error"];
  } else {
    message["result"] = reply.contains("result") ? reply["result"] : json(nullptr);
  }
  const std::string body = tarvo::common::write_json(message);
  write_bytes(header(static_cast<std::uint32_t>(body.size())) + body);
  return true;
}

void answer_hello(const json& script) {
  const json hello = script.value("hello", json::object());
  json message = envelope(0);
  if (hello.contains("error")) {
    message["error"] = hello["error"];
  } else {
    message["result"] = tarvo::cua::hello_result(
        static_cast<std::uint32_t>(::getpid() + hello.value("servicePid_offset", 0)));
  }
  (void)tarvo::cua::write_frame(1, message);
}

// The earlier requests of `method` in the log, then the request itself.
std::size_t log_request(const json& request) {
  const std::filesystem::path log = home() / "cua-standin-log.jsonl";
  const std::string method = request.value("method", "");
  std::size_t earlier = 0;
  std::ifstream in(log, std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    auto entry = tarvo::common::parse_json(line);
    if (entry && entry->value("method", "") == method) ++earlier;
  }
  in.close();
  std::ofstream(log, std::ios::binary | std::ios::app)
      << tarvo::common::write_json(json{{"method", method}, {"params", request.value("params", json())}}) << "\n";
  return earlier;
}

json reply_for(const json& script, const json& request, std::uint64_t id, std::size_t earlier) {
  const json methods = script.value("methods", json::object());
  const std::string method = request.value("method", "");
  if (methods.contains(method)) {
    const json& entry = methods[method];
    if (!entry.is_array()) return entry;
    if (!entry.empty()) return entry[std::min<std::size_t>(earlier, entry.size() - 1)];
  }
  const json replies = script.value("replies", json::array());
  return replies.empty() ? json::object() : replies[std::min<std::size_t>(id - 1, replies.size() - 1)];
}

void wait_for_end_of_input() {
  char sink[4096];
  while (::read(0, sink, sizeof sink) > 0) {
  }
}

int serve_rpc(const json& script) {
  auto key = tarvo::cua::take_ipc_key();
  if (!key) return 1;
  auto first = tarvo::cua::read_frame(0);
  if (!first) return 1;
  auto hello = tarvo::cua::read_request(*first);
  if (!hello || !tarvo::cua::check_hello(*key, *hello, static_cast<std::uint32_t>(::getppid()))) return 1;
  answer_hello(script);
  const bool logged = script.value("log", true);
  std::map<std::string, std::size_t> seen;
  for (std::uint64_t id = 1;; ++id) {
    auto request = tarvo::cua::read_frame(0);
    if (!request) return 0;
    const std::size_t earlier = logged ? log_request(*request) : seen[request->value("method", "")]++;
    std::ofstream(home() / ("cua-standin-got-" + std::to_string(id)));
    if (!answer(reply_for(script, *request, id, earlier), *request, id)) break;
  }
  // Silent from here on: reads until the client lets go.
  wait_for_end_of_input();
  return 0;
}

// Kernels are the real service's: it takes over this process, standard
// streams and environment included, unless the script plays a kernel.
int host_kernel(const json& script, char** argv) {
  const json play = script.value("kernel", json::object());
  if (play.value("silent", false) || play.contains("first_line")) {
    if (play.contains("first_line")) write_bytes(play["first_line"].get<std::string>() + "\n");
    const json answers = play.value("answers", json::array());
    std::size_t next = 0;
    char byte = 0;
    while (::read(0, &byte, 1) == 1) {
      if (byte != '\n') continue;
      if (next < answers.size()) write_bytes(answers[next++].get<std::string>() + "\n");
    }
    return 0;
  }
  char service[] = TARVO_CUA_SERVICE;
  argv[0] = service;
  ::execv(service, argv);
  std::perror(service);
  return 127;
}

}  // namespace

int main(int argc, char** argv) {
  record_start(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "--rpc-stdio") == 0) return serve_rpc(read_script());
  if (argc == 5 && std::strcmp(argv[1], "--kernel-host") == 0) return host_kernel(read_script(), argv);
  return 2;
}
