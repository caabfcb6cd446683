#pragma once

// New attribute values written into single start tags of a slide: only the
// changed values are replaced, and new attributes are added before the
// tag's end; the prefixes, quotes, spacing, order and other attributes of
// the tag, and every byte outside it, stay as they were.

#include "documents/records/record_checks.hpp"

#include <tl/expected.hpp>

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvo::documents {

// [start, end) of one tag in the slide text.
using TagSpan = std::pair<std::size_t, std::size_t>;

// Per tag, the attributes to set (plain text, escaped when written), both
// in ascending order.
using TagPatches = std::map<TagSpan, std::map<std::string, std::string, std::less<>>>;

// The rewritten tag of one entry; its span must have been recorded on
// `slide` (it lies on character boundaries).
tl::expected<BytePatch, std::string> rewrite_start_tag(std::string_view slide,
                                                            const TagPatches::value_type& entry);

// Every entry rewritten, in span order; the first failure is the result.
tl::expected<std::vector<BytePatch>, std::string> rewrite_start_tags(std::string_view slide,
                                                                          const TagPatches& patches);

}  // namespace tarvo::documents
