// Reads the program's command line the way GNU programs do: options answer
// and end the program, and anything unknown is refused with the usage.
#include "desktop/startup/command_line.hpp"

#include "assistant/chat/turn_loop/chat_turn_loop.hpp"
#include "desktop/startup/build_info.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tarvo::desktop {

namespace {

CommandLineAnswer help() { return {.text = usage_text()}; }

CommandLineAnswer version() { return {.text = fmt::format("tarvo {}\n", kVersion)}; }

CommandLineAnswer refused(std::string complaint) {
  return {.text = fmt::format("tarvo: {}\n{}", complaint, usage_text()), .to_standard_error = true,
          .exit_code = kUsageExitCode};
}

// A group of short options ("-h", "-V", "-hV"): the first one answers.
CommandLineAnswer short_options(std::string_view group) {
  const char option = group.front();
  if (option == kHelpShortOption) return help();
  if (option == kVersionShortOption) return version();
  return refused(fmt::format("invalid option -- '{}'", option));
}

}  // namespace

std::string usage_text() {
  return fmt::format(
      "Usage: tarvo [-h | --help] [-V | --version]\n"
      "\n"
      "Starts the Tarvo desktop assistant: its mark in the tray, the spotlight on\n"
      "Ctrl+Shift+Space and the main window. Started again while it runs, it shows\n"
      "the running program's spotlight. It needs an X11 display.\n"
      "\n"
      "Options:\n"
      "  -h, --help      print this text and exit\n"
      "  -V, --version   print the version and exit\n"
      "\n"
      "Environment:\n"
      "  TARVO_LOG               log levels, for example debug\n"
      "  TARVO_INDEX_EXTRA       more file extensions to index, comma-separated\n"
      "  TARVO_SKILLS_DIR        more skill folders, separated by ':'\n"
      "  {:<22}  model rounds a chat turn may make (default {})\n",
      assistant::kMaxModelRoundsVariable, assistant::kDefaultMaxModelRounds);
}

std::optional<CommandLineAnswer> command_line_answer(std::span<const std::string_view> args) {
  for (std::size_t index = 1; index < args.size(); ++index) {
    const std::string_view arg = args[index];
    if (arg == kHelpOption) return help();
    if (arg == kVersionOption) return version();
    // "--" ends the options; the program takes no other argument.
    if (arg == "--") {
      if (index + 1 < args.size()) return refused(fmt::format("unexpected argument '{}'", args[index + 1]));
      return std::nullopt;
    }
    if (arg.starts_with("--")) {
      const std::string_view name = arg.substr(0, arg.find('='));
      if (name == kHelpOption || name == kVersionOption) {
        return refused(fmt::format("option '{}' doesn't allow an argument", name));
      }
      return refused(fmt::format("unrecognized option '{}'", arg));
    }
    if (arg.size() > 1 && arg.front() == '-') return short_options(arg.substr(1));
    return refused(fmt::format("unexpected argument '{}'", arg));
  }
  return std::nullopt;
}

int write_command_line_answer(const CommandLineAnswer& answer) {
  std::FILE* stream = answer.to_standard_error ? stderr : stdout;
  errno = 0;
  // A full disk shows only when the buffer is written out, so the flush is
  // checked as well as the write.
  const bool written = std::fputs(answer.text.c_str(), stream) >= 0 && std::fflush(stream) == 0;
  if (written || stream == stderr) return answer.exit_code;
  const int cause = errno;
  std::fprintf(stderr, "tarvo: write error%s%s\n", cause != 0 ? ": " : "", cause != 0 ? std::strerror(cause) : "");
  return kWriteErrorExitCode;
}

}  // namespace tarvo::desktop
