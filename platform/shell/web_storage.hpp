#pragma once

// The web views' own folders (local storage, caches, cookies) under the XDG
// data and cache folders hold what the pages keep: the interface language,
// workspace names, drafts. They are the user's alone, as the store is.

#include <string>
#include <tl/expected.hpp>

namespace tarvo::platform {

// Makes WebKit's folders of this program (named as the toolkit's program
// name) private before the web context writes in them: each folder 0700 and
// each file 0600, those an older version left wider included. Links are
// neither followed nor changed. Fails, saying which, when a folder cannot be
// made or narrowed.
tl::expected<void, std::string> make_web_storage_private();

}  // namespace tarvo::platform
