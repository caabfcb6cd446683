/*
 * Walks the arguments once from left to right and either runs a mode on the spot or collects
 * settings for the stdio service. The version query, kernel host and guardian return from inside
 * the loop, so an unknown argument placed before them ends the program first. The stdio service
 * starts only after the loop, once every setting and conflict is known.
 */
#include "cua/service/entry/command_line.hpp"

#include "common/logging/logging.hpp"
#include "cua/service/guardian/input_guardian.hpp"
#include "cua/service/kernel/kernel_host.hpp"
#include "cua/service/server/serve_stdio.hpp"
#include "cua/service/server/service_session.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <optional>

namespace tarvo::cua::service {
namespace {

void print_line(std::FILE* stream, const std::string& text) {
  // Flushed at once, because standard output is usually block-buffered when it leads to a pipe.
  std::fputs(text.c_str(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

constexpr std::string_view kKernelHostArguments = "kernel host requires node, script and private profile";

}  // namespace

std::uint32_t parse_image_long_edge(const std::string* text) {
  if (text == nullptr || text->empty()) return kDefaultImageLongEdge;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  // The whole text must be consumed: "1280px" stops at the "p" and gives the default, as do "-5"
  // and 4294967296. "0" is valid and returned as 0.
  if (error != std::errc() || end != text->data() + text->size()) return kDefaultImageLongEdge;
  return value;
}

int run_service_entry(const std::vector<std::string>& arguments) {
  // Searched for in all positions before the loop, so it wins over every other argument, even
  // unknown ones.
  if (std::find(arguments.begin(), arguments.end(), "--qa-build-identity") != arguments.end()) {
    print_line(stdout, "production");
    return 0;
  }
  // Standard output carries the frames: the log goes to standard error.
  common::init_logging();

  bool stdio = false;
  bool native_rpc = false;
  std::optional<std::string> socket_path;
  std::uint32_t image_long_edge = kDefaultImageLongEdge;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    const bool has_next = i + 1 < arguments.size();
    if (argument == "--rpc") {
      native_rpc = true;
    } else if (argument == "--socket") {
      // Takes the next argument whatever it looks like. As the last argument it leaves the path
      // empty, just as if the switch had not been given.
      socket_path = has_next ? std::optional<std::string>(arguments[++i]) : std::nullopt;
    } else if (argument == "--version") {
      print_line(stdout, "tarvo-cua-service " + std::string(kServiceVersion) + " protocol=" + std::to_string(kProtocolNumber));
      return 0;
    } else if (argument == "--rpc-stdio") {
      stdio = true;
    } else if (argument == "--kernel-host") {
      // Exactly three arguments must follow: with the switch at index 0, the list must hold four
      // entries.
      if (arguments.size() - i - 1 != 3) {
        print_line(stderr, "Confined Node.js kernel failed: " + std::string(kKernelHostArguments));
        return 1;
      }
      auto hosted = run_kernel_host(arguments[i + 1], arguments[i + 2], arguments[i + 3]);
      if (!hosted) {
        print_line(stderr, "Confined Node.js kernel failed: " + hosted.error());
        return 1;
      }
      return 0;
    } else if (argument == "--input-guardian") {
      // Nothing may follow this switch, though known switches before it are tolerated.
      if (has_next) return 2;
      auto guarded = run_input_guardian();
      if (!guarded) {
        print_line(stderr, "X11 input guardian failed: " + guarded.error());
        return 1;
      }
      return 0;
    } else if (argument == "--max-image-long") {
      image_long_edge = parse_image_long_edge(has_next ? &arguments[++i] : nullptr);
    } else {
      print_line(stderr, "unknown argument: " + argument);
      return 2;
    }
  }

  if (stdio) {
    if (socket_path || native_rpc) {
      print_line(stderr, "stdio RPC cannot be combined with socket modes");
      return 2;
    }
    // Raises small values to the minimum, so "--max-image-long 0" does not ask for an empty image.
    auto served = serve_stdio(std::max(image_long_edge, kMinImageLongEdge));
    if (!served) {
      print_line(stderr, "Linux Computer Use service failed: " + served.error());
      return 1;
    }
    return 0;
  }
  if (!socket_path) {
    print_line(stderr, "--socket is required");
    return 2;
  }
  // A socket path always ends here with status 1; --rpc only changes the wording.
  print_line(stderr, std::string("Computer Use service failed: ") +
                         (native_rpc ? "native Computer Use RPC requires Unix IPC" : "Computer Use service requires Unix IPC"));
  return 1;
}

}  // namespace tarvo::cua::service
