#pragma once

// The pip packages a skill's SKILL.md asks for, read from its install lines
// ("pip install ...", "python -m pip install ...", "uv pip install ..."),
// and the check that keeps anything but a plain requirement name (an
// option such as "--index-url=..." or "-r") away from uv.

#include <string>
#include <string_view>
#include <vector>

namespace tarvo::assistant {

// Every line that matches
//   (?m)^\s*(?:uv\s+)?(?:python3?\s+-m\s+)?pip\s+install\s+(.+)$
// split at white space: a token starting with "-" is skipped; the rest lose
// surrounding double and single quotes, commas and backticks and keep their
// longest start of letters, numbers, "-", "." and "_" (when not empty). In
// the order found, repeats kept.
std::vector<std::string> skill_pip_packages(std::string_view skill_body);

// A requirement name as pip reads one: ASCII letters, digits, "-", "_" and
// ".", beginning and ending with a letter or digit.
bool is_requirement_name(std::string_view name);

}  // namespace tarvo::assistant
