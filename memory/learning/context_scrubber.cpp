#include "memory/learning/context_scrubber.hpp"

namespace tarvo::memory {

namespace {

using State = MemoryContextScrubber::State;

// Both tags are ASCII and UTF-8 never uses an ASCII byte inside a multi-byte
// character, so stepping byte by byte treats every character exactly as
// stepping by character would, and a held-back "<" never splits one.
void step(MemoryContextScrubber& s, char c, std::string& out) {
  switch (s.state) {
    case State::Text:
      if (c == '<') {
        s.pending.assign(1, c);
        s.state = State::OpenCandidate;
      } else {
        out += c;
      }
      return;
    case State::OpenCandidate:
      s.pending += c;
      if (s.pending == kMemoryContextOpen) {
        s.pending.clear();
        s.state = State::InsideBlock;
      } else if (!kMemoryContextOpen.starts_with(s.pending)) {
        // The character that broke the tag may itself start one.
        const bool restart = c == '<';
        if (restart) s.pending.pop_back();
        out += s.pending;
        s.pending.clear();
        s.state = State::Text;
        if (restart) step(s, c, out);
      }
      return;
    case State::InsideBlock:
      if (c == '<') {
        s.pending.assign(1, c);
        s.state = State::CloseCandidate;
      }
      return;
    case State::CloseCandidate:
      s.pending += c;
      if (s.pending == kMemoryContextClose) {
        s.pending.clear();
        s.state = State::Text;
      } else if (!kMemoryContextClose.starts_with(s.pending)) {
        s.pending.clear();
        s.state = State::InsideBlock;
        if (c == '<') step(s, c, out);
      }
      return;
  }
}

}  // namespace

std::string scrub_memory_context(MemoryContextScrubber& scrubber, std::string_view piece) {
  std::string out;
  for (const char c : piece) step(scrubber, c, out);
  return out;
}

std::string finish_memory_context_scrub(MemoryContextScrubber& scrubber) {
  std::string out;
  if (scrubber.state == State::Text || scrubber.state == State::OpenCandidate) {
    out = std::move(scrubber.pending);
    scrubber.state = State::Text;
  } else {
    scrubber.state = State::InsideBlock;
  }
  scrubber.pending.clear();
  return out;
}

}  // namespace tarvo::memory
