#include "skills/frontmatter.hpp"

#include <yaml.h>

#include <fmt/format.h>

#include <memory>
#include <set>

namespace tarvo::skills {
namespace {

// Owns one parser and the event it last produced.
class EventReader {
 public:
  explicit EventReader(std::string_view text) {
    yaml_parser_initialize(&parser_);
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  }
  ~EventReader() {
    if (has_event_) yaml_event_delete(&event_);
    yaml_parser_delete(&parser_);
  }
  EventReader(const EventReader&) = delete;
  EventReader& operator=(const EventReader&) = delete;

  tl::expected<const yaml_event_t*, std::string> next() {
    if (has_event_) yaml_event_delete(&event_);
    has_event_ = false;
    if (!yaml_parser_parse(&parser_, &event_)) return tl::unexpected(parser_error());
    has_event_ = true;
    return &event_;
  }

 private:
  std::string parser_error() const {
    const char* problem = parser_.problem != nullptr ? parser_.problem : "invalid YAML";
    if (parser_.context != nullptr) {
      return fmt::format("{} {} at line {} column {}", parser_.context, problem, parser_.problem_mark.line + 1,
                         parser_.problem_mark.column + 1);
    }
    return fmt::format("{} at line {} column {}", problem, parser_.problem_mark.line + 1,
                       parser_.problem_mark.column + 1);
  }

  yaml_parser_t parser_{};
  yaml_event_t event_{};
  bool has_event_ = false;
};

std::string scalar_text(const yaml_event_t& event) {
  return std::string(reinterpret_cast<const char*>(event.data.scalar.value), event.data.scalar.length);
}

// An untagged plain scalar spelling YAML's null, or an explicit null tag.
bool is_null_scalar(const yaml_event_t& event) {
  if (event.data.scalar.tag != nullptr) {
    return std::string_view(reinterpret_cast<const char*>(event.data.scalar.tag)) == YAML_NULL_TAG;
  }
  if (event.data.scalar.style != YAML_PLAIN_SCALAR_STYLE) return false;
  const std::string text = scalar_text(event);
  return text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL";
}

std::string_view node_kind(yaml_event_type_t type) {
  switch (type) {
    case YAML_SEQUENCE_START_EVENT:
      return "a sequence";
    case YAML_MAPPING_START_EVENT:
      return "a map";
    case YAML_ALIAS_EVENT:
      return "an alias";
    default:
      return "a value";
  }
}

// Skips the node whose first event was `type`, through its end.
tl::expected<void, std::string> skip_node(EventReader& reader, yaml_event_type_t type) {
  if (type != YAML_SEQUENCE_START_EVENT && type != YAML_MAPPING_START_EVENT) return {};
  int depth = 1;
  while (depth > 0) {
    auto event = reader.next();
    if (!event) return tl::unexpected(event.error());
    const yaml_event_type_t t = (*event)->type;
    if (t == YAML_SEQUENCE_START_EVENT || t == YAML_MAPPING_START_EVENT) ++depth;
    if (t == YAML_SEQUENCE_END_EVENT || t == YAML_MAPPING_END_EVENT) --depth;
  }
  return {};
}

tl::expected<void, std::string> read_mapping(EventReader& reader, Frontmatter& out) {
  std::set<std::string, std::less<>> seen;
  for (;;) {
    auto key_event = reader.next();
    if (!key_event) return tl::unexpected(key_event.error());
    if ((*key_event)->type == YAML_MAPPING_END_EVENT) return {};
    if ((*key_event)->type != YAML_SCALAR_EVENT) {
      return tl::unexpected(fmt::format("invalid key: {}, expected a string", node_kind((*key_event)->type)));
    }
    const std::string key = scalar_text(**key_event);
    const bool field = key == "name" || key == "description";
    if (!seen.insert(key).second) {
      if (field) return tl::unexpected(fmt::format("duplicate field `{}`", key));
      return tl::unexpected(fmt::format("duplicate entry with key \"{}\"", key));
    }
    auto value_event = reader.next();
    if (!value_event) return tl::unexpected(value_event.error());
    const yaml_event_t& value = **value_event;
    if (!field) {
      if (auto skipped = skip_node(reader, value.type); !skipped) return skipped;
      continue;
    }
    if (value.type != YAML_SCALAR_EVENT) {
      return tl::unexpected(fmt::format("{}: invalid type: {}, expected a string", key, node_kind(value.type)));
    }
    std::optional<std::string> text;
    if (!is_null_scalar(value)) text = scalar_text(value);
    (key == "name" ? out.name : out.description) = std::move(text);
  }
}

}  // namespace

tl::expected<Frontmatter, std::string> read_frontmatter(std::string_view yaml) {
  EventReader reader(yaml);
  auto next_type = [&reader]() -> tl::expected<yaml_event_type_t, std::string> {
    auto event = reader.next();
    if (!event) return tl::unexpected(event.error());
    return (*event)->type;
  };
  auto stream_start = next_type();
  if (!stream_start) return tl::unexpected(stream_start.error());
  auto document = next_type();
  if (!document) return tl::unexpected(document.error());
  if (*document != YAML_DOCUMENT_START_EVENT) return tl::unexpected(std::string("no YAML document"));
  auto root = next_type();
  if (!root) return tl::unexpected(root.error());
  if (*root != YAML_MAPPING_START_EVENT) {
    return tl::unexpected(fmt::format("invalid type: {}, expected a map", node_kind(*root)));
  }
  Frontmatter out;
  if (auto read = read_mapping(reader, out); !read) return tl::unexpected(read.error());
  auto document_end = next_type();
  if (!document_end) return tl::unexpected(document_end.error());
  auto after = next_type();
  if (!after) return tl::unexpected(after.error());
  if (*after != YAML_STREAM_END_EVENT) return tl::unexpected(std::string("more than one YAML document"));
  return out;
}

}  // namespace tarvo::skills
