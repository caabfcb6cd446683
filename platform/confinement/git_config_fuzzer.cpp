// Feeds arbitrary bytes to the config reader, as a command may write any
// config a repository includes: every setting it finds must read back the
// same once written out again in git's syntax, its key as git compares
// keys, and what it finds never outgrows the text.

#include "platform/confinement/git_config.hpp"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// A setting in git's syntax: the section (and subsection, quoted), the
// name, and the value quoted with every character git escapes.
std::string written(const tarvo::platform::GitConfigEntry& entry) {
  const std::string& key = entry.key;
  const std::size_t first = key.find('.');
  const std::size_t last = key.rfind('.');
  std::string text = "[" + key.substr(0, first);
  if (first != last) {
    text += " \"";
    for (const char c : key.substr(first + 1, last - first - 1)) {
      if (c == '"' || c == '\\') text += '\\';
      text += c;
    }
    text += "\"";
  }
  text += "]\n\t" + key.substr(last + 1) + " = \"";
  for (const char c : entry.value) {
    if (c == '\n') {
      text += "\\n";
    } else if (c == '\t') {
      text += "\\t";
    } else if (c == '\b') {
      text += "\\b";
    } else {
      if (c == '"' || c == '\\') text += '\\';
      text += c;
    }
  }
  return text + "\"\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto entries = tarvo::platform::parse_git_config(text);
  if (entries.size() > size) std::abort();
  for (const auto& entry : entries) {
    const std::size_t first = entry.key.find('.');
    const std::size_t last = entry.key.rfind('.');
    if (first == std::string::npos || first == 0 || last + 1 >= entry.key.size()) std::abort();
    for (std::size_t i = 0; i < entry.key.size(); ++i) {
      if ((i < first || i > last) && std::isupper(static_cast<unsigned char>(entry.key[i]))) std::abort();
    }
    // Subsections may hold a newline only where git would refuse them.
    if (entry.key.find('\n') != std::string::npos) std::abort();
    const auto again = tarvo::platform::parse_git_config(written(entry));
    if (again.size() != 1 || !(again[0] == entry)) std::abort();
  }
  (void)tarvo::platform::paths_named_by(entries);
  return 0;
}
