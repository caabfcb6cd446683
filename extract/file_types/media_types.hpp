#pragma once

// Media types by file-name extension, from Debian's media-types list (see
// generate_media_types.py), in ASCII lower case and without parameters.

#include <optional>
#include <string_view>

namespace tarvo::extract {

// The media type registered for `ext` (the text after the last "." of a
// file name, without the "."), compared ignoring ASCII case; nothing when
// the table has no row for it. The view refers to static storage.
std::optional<std::string_view> media_type_for_extension(std::string_view ext);

}  // namespace tarvo::extract
