#pragma once

// The YAML front matter of a SKILL.md: one mapping document whose `name`
// and `description` are read as text; every other key is accepted and
// dropped. Read with libyaml's event parser, which reports a missing
// document, a second document and every duplicate key as it meets them.

#include <tl/expected.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace tarvo::skills {

struct Frontmatter {
  std::optional<std::string> name;
  std::optional<std::string> description;
};

// The front matter, or the reader's error text (shown after
// "yaml frontmatter: ").
tl::expected<Frontmatter, std::string> read_frontmatter(std::string_view yaml);

}  // namespace tarvo::skills
