// A reader of git's config syntax over a text already read: sections
// ("[core]", "[remote \"origin\"]", the old "[branch.main]"), settings with
// or without a value, quotes, the escapes git knows, comments, and lines
// continued by a backslash.

#include "platform/confinement/git_config.hpp"

#include <algorithm>
#include <cctype>

namespace tarvo::platform {

namespace {

bool is_name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-'; }
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  std::vector<GitConfigEntry> read() {
    while (at_ < text_.size()) {
      skip_blanks();
      if (at_ >= text_.size()) break;
      const char c = text_[at_];
      if (c == '\n') {
        ++at_;
      } else if (c == '#' || c == ';') {
        skip_line();
      } else if (c == '[') {
        if (!section()) {
          section_.clear();
          skip_line();
        }
      } else if (!setting()) {
        skip_line();
      }
    }
    return std::move(entries_);
  }

 private:
  void skip_blanks() {
    while (at_ < text_.size() && is_blank(text_[at_])) ++at_;
  }
  void skip_line() {
    while (at_ < text_.size() && text_[at_] != '\n') ++at_;
  }

  // "[name]", "[name \"subsection\"]" or "[name.subsection]"; what follows
  // the "]" on its line is read as the rest of the file is.
  bool section() {
    ++at_;
    std::string name;
    while (at_ < text_.size() && (is_name_char(text_[at_]) || text_[at_] == '.')) name += lower(text_[at_++]);
    if (name.empty() || name.front() == '.' || at_ >= text_.size()) return false;
    if (text_[at_] == ']') {
      ++at_;
      section_ = name;
      return true;
    }
    if (!is_blank(text_[at_]) || name.find('.') != std::string::npos) return false;
    skip_blanks();
    if (at_ >= text_.size() || text_[at_] != '"') return false;
    ++at_;
    std::string subsection;
    while (at_ < text_.size() && text_[at_] != '"') {
      if (text_[at_] == '\n') return false;
      if (text_[at_] == '\\') {
        ++at_;
        if (at_ >= text_.size() || text_[at_] == '\n') return false;
      }
      subsection += text_[at_++];
    }
    if (at_ + 1 >= text_.size() || text_[at_ + 1] != ']') return false;
    at_ += 2;
    section_ = name + "." + subsection;
    return true;
  }

  // "name", "name = value": a name begins with a letter.
  bool setting() {
    if (section_.empty() || !std::isalpha(static_cast<unsigned char>(text_[at_]))) return false;
    std::string name;
    while (at_ < text_.size() && is_name_char(text_[at_])) name += lower(text_[at_++]);
    skip_blanks();
    std::string value = "true";
    if (at_ < text_.size() && text_[at_] == '=') {
      ++at_;
      if (!read_value(value)) return false;
    } else if (at_ < text_.size() && text_[at_] != '\n' && text_[at_] != '#' && text_[at_] != ';') {
      return false;
    } else {
      skip_line();
    }
    entries_.push_back({section_ + "." + name, std::move(value)});
    return true;
  }

  // Up to the end of the line: quoted stretches kept whole, white space
  // outside them kept only between words, comments dropped.
  bool read_value(std::string& value) {
    value.clear();
    bool quoted = false;
    std::size_t kept = 0;  // length without trailing blanks outside quotes
    skip_blanks();
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c == '\n') {
        if (quoted) return false;
        break;
      }
      if (!quoted && (c == '#' || c == ';')) {
        skip_line();
        break;
      }
      if (c == '"') {
        quoted = !quoted;
        kept = value.size();
        continue;
      }
      if (c == '\\') {
        if (at_ >= text_.size()) return false;
        const char escaped = text_[at_++];
        switch (escaped) {
          case '\n': continue;
          case 'n': value += '\n'; break;
          case 't': value += '\t'; break;
          case 'b': value += '\b'; break;
          case '\\': value += '\\'; break;
          case '"': value += '"'; break;
          default: return false;
        }
        kept = value.size();
        continue;
      }
      // White space outside quotes is a space, and none at the end.
      value += !quoted && is_blank(c) ? ' ' : c;
      if (quoted || !is_blank(c)) kept = value.size();
    }
    if (quoted) return false;
    value.resize(kept);
    return true;
  }

  std::string_view text_;
  std::size_t at_ = 0;
  std::string section_;
  std::vector<GitConfigEntry> entries_;
};

// The key's first part and last part, as git splits keys.
std::string_view section_of(std::string_view key) { return key.substr(0, key.find('.')); }
std::string_view name_of(std::string_view key) { return key.substr(key.rfind('.') + 1); }
bool has_subsection(std::string_view key) { return key.find('.') != key.rfind('.'); }

// The program a command line starts with, as the shell would take its first
// word (quotes removed), when it is a path rather than a name looked up.
std::string program_path(std::string_view command) {
  std::string word;
  std::size_t at = 0;
  while (at < command.size() && std::isspace(static_cast<unsigned char>(command[at]))) ++at;
  char quote = 0;
  for (; at < command.size(); ++at) {
    const char c = command[at];
    if (quote != 0) {
      if (c == quote) {
        quote = 0;
      } else {
        word += c;
      }
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (std::isspace(static_cast<unsigned char>(c)) || c == ';' || c == '&' || c == '|') {
      break;
    } else {
      word += c;
    }
  }
  return word.find('/') != std::string::npos ? word : std::string();
}

bool is_boolean(std::string_view value) {
  std::string text(value);
  std::transform(text.begin(), text.end(), text.begin(), lower);
  return text == "true" || text == "false" || text == "yes" || text == "no" || text == "on" || text == "off" ||
         text == "1" || text == "0" || text.empty();
}

}  // namespace

std::vector<GitConfigEntry> parse_git_config(std::string_view text) { return Reader(text).read(); }

std::vector<GitConfigPath> paths_named_by(const std::vector<GitConfigEntry>& entries) {
  using Kind = GitConfigPath::Kind;
  std::vector<GitConfigPath> paths;
  for (const auto& [key, value] : entries) {
    const std::string_view section = section_of(key);
    const std::string_view name = name_of(key);
    if (value.empty()) continue;
    if ((key == "include.path" || (section == "includeif" && has_subsection(key) && name == "path"))) {
      paths.push_back({Kind::kInclude, key, value});
    } else if (key == "core.hookspath") {
      paths.push_back({Kind::kHooks, key, value});
    } else if ((key == "core.fsmonitor" && !is_boolean(value)) || key == "core.sshcommand" ||
               (section == "filter" && has_subsection(key) && (name == "clean" || name == "smudge" || name == "process")) ||
               (section == "diff" && has_subsection(key) && (name == "command" || name == "textconv"))) {
      if (auto program = program_path(value); !program.empty()) paths.push_back({Kind::kProgram, key, std::move(program)});
    }
  }
  return paths;
}

}  // namespace tarvo::platform
