#include "desktop/startup/command_line.hpp"

#include "desktop/startup/build_info.hpp"

#include <fmt/format.h>

namespace tarvo::desktop {

std::string usage_text() {
  return "Usage: tarvo [--help | --version]\n"
         "\n"
         "Starts the Tarvo desktop assistant: its mark in the tray, the spotlight on\n"
         "Ctrl+Shift+Space and the main window. Started again while it runs, it shows\n"
         "the running program's spotlight. It needs an X11 display.\n"
         "\n"
         "Options:\n"
         "  --help      print this text and exit\n"
         "  --version   print the version and exit\n"
         "\n"
         "Environment:\n"
         "  TARVO_LOG          log levels, for example debug\n"
         "  TARVO_INDEX_EXTRA  more file extensions to index, comma-separated\n"
         "  TARVO_SKILLS_DIR   more skill folders, separated by ':'\n";
}

std::optional<std::string> command_line_answer(std::span<const std::string_view> args) {
  for (std::size_t index = 1; index < args.size(); ++index) {
    if (args[index] == kHelpOption) return usage_text();
    if (args[index] == kVersionOption) return fmt::format("tarvo {}\n", kVersion);
  }
  return std::nullopt;
}

}  // namespace tarvo::desktop
