#pragma once

// Keeps <memory-context> blocks out of a streamed answer. The model may echo
// the recalled-memory block it was given; the user must never see it. Tags
// can arrive split across pieces, so a small pending text (a proper prefix
// of a tag, at most 16 bytes) and the state carry over between pieces.

#include <string>
#include <string_view>

namespace tarvo::memory {

inline constexpr std::string_view kMemoryContextOpen = "<memory-context>";
inline constexpr std::string_view kMemoryContextClose = "</memory-context>";

struct MemoryContextScrubber {
  enum class State { Text, OpenCandidate, InsideBlock, CloseCandidate };

  State state = State::Text;
  std::string pending;
};

// The text of this piece to show (possibly empty).
std::string scrub_memory_context(MemoryContextScrubber& scrubber, std::string_view piece);
// At the end of the stream: an unfinished opening tag is ordinary text and
// comes out; anything inside an unclosed block stays hidden.
std::string finish_memory_context_scrub(MemoryContextScrubber& scrubber);

}  // namespace tarvo::memory
