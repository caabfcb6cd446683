// The plain-text extension list, looked up by length first so a test costs a
// handful of comparisons and no allocation.

#include "documents/writers/text_extensions.hpp"

#include <algorithm>
#include <array>
#include <span>

namespace tarvo::documents {
namespace {

// Decides whether an extension belongs to a fixed set of plain-text formats, by using its length
// to pick one short list and searching only that list.
constexpr std::string_view kLength1[] = {"c", "h", "m", "r"};
constexpr std::string_view kLength2[] = {"cc", "ex", "go", "hh", "jl", "js", "kt", "md",
                                         "mm", "pl", "pm", "py", "rb", "rs", "sh", "ts"};
constexpr std::string_view kLength3[] = {"bat", "bib", "cfg", "cjs", "cmd", "cpp", "css", "csv", "cxx", "elm",
                                         "env", "erl", "exs", "gql", "hpp", "hrl", "htm", "ini", "jsx", "kts",
                                         "log", "lua", "mdx", "mjs", "org", "php", "ps1", "pyi", "rss", "rst",
                                         "sql", "svg", "tab", "tex", "tsv", "tsx", "txt", "vue", "xml", "yml",
                                         "zsh"};
constexpr std::string_view kLength4[] = {"adoc", "atom", "bash", "conf", "dart", "diff", "fish", "html",
                                         "java", "json", "less", "sass", "scss", "text", "toml", "yaml"};
constexpr std::string_view kLength5[] = {"astro", "ipynb", "json5", "jsonl", "patch", "plist", "scala", "swift"};
constexpr std::string_view kLength6[] = {"gradle", "groovy", "ndjson", "stylus", "svelte"};
constexpr std::string_view kLength7[] = {"graphql"};
constexpr std::string_view kLength8[] = {"makefile", "markdown"};
constexpr std::string_view kLength9[] = {"gitignore"};
constexpr std::string_view kLength10[] = {"dockerfile"};
constexpr std::string_view kLength13[] = {"gitattributes"};

// The index is the extension's length, so the order of the entries matters: 0, 11 and 12 hold
// empty spans to keep the later lists in place. An entry put in a list of another length is never
// found, and one longer than 13 needs a larger array.
constexpr std::array<std::span<const std::string_view>, 14> kByLength = {
    std::span<const std::string_view>{}, kLength1, kLength2, kLength3, kLength4, kLength5,  kLength6,
    kLength7,                            kLength8, kLength9, kLength10, {},      {},        kLength13};

}  // namespace

bool is_plain_text_extension(std::string_view extension) {
  if (extension.empty()) return true;
  // Keeps the index below within the array: 13 is the longest length it can look up.
  if (extension.size() >= kByLength.size()) return false;
  const auto entries = kByLength[extension.size()];
  // A linear search, so the lists need no sorting. "yaml" is found as the sixteenth entry of its
  // list; "YAML" is not found.
  return std::find(entries.begin(), entries.end(), extension) != entries.end();
}

}  // namespace tarvo::documents
