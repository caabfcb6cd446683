#pragma once

// Our own PresentationML package: one slide master with one title-and-body
// layout, a theme, a notes master, the document properties, and slides that
// each hold a title and a bulleted list. Decks made from model outlines use
// it as it is; richer deck writers start from the same skeleton parts.

#include <tl/expected.hpp>

#include <optional>
#include <string>
#include <vector>

namespace tarvo::documents {

struct TitleBulletsSlide {
  std::string title;
  std::vector<std::string> bullets;
  // Speaker notes, one paragraph per line; a slide with notes gets a notes
  // slide of its own.
  std::optional<std::string> notes{};
};

// The package's bytes; the ZIP writer's text on failure. `title` goes into
// the document properties.
tl::expected<std::string, std::string> build_title_bullets_deck(const std::string& title,
                                                                const std::vector<TitleBulletsSlide>& slides);

}  // namespace tarvo::documents
