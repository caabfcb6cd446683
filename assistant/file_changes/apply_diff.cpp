// Sections are located strictly forward: the cursor only moves on, so a
// context that appears twice is placed after the previous section, and a
// chunk that would reach back before the previous one is refused rather than
// applied out of order.

#include "assistant/file_changes/apply_diff.hpp"

#include "common/text/unicode.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace tarvo::assistant {
namespace {

using Lines = std::vector<std::string_view>;

constexpr std::string_view kEndPatch = "*** End Patch";
constexpr std::string_view kEndOfFile = "*** End of File";
// Compared as prefixes, so a file name may follow the colon. The end-of-file marker is left out
// because it closes a section and more sections may come after it.
constexpr std::string_view kFileMarkers[] = {kEndPatch, "*** Update File:", "*** Delete File:", "*** Add File:"};

bool is_file_marker(std::string_view line) {
  return std::any_of(std::begin(kFileMarkers), std::end(kFileMarkers),
                     [&](std::string_view marker) { return line.starts_with(marker); });
}

bool is_end_marker(std::string_view line) { return is_file_marker(line) || line.starts_with(kEndOfFile); }

// In an update the file's own line ends decide, unless it has no line feed at all; then, as for a
// new file, the diff's do. One CRLF anywhere selects CRLF for every joined line.
std::string_view choose_newline(std::string_view input, std::string_view diff, DiffMode mode) {
  std::string_view source = diff;
  if (mode == DiffMode::kUpdate && input.find('\n') != std::string_view::npos) source = input;
  return source.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
}

// Split at line feeds, one trailing carriage return off each piece, and an
// empty last piece (the diff's final line feed) dropped.
Lines diff_lines(std::string_view diff) {
  Lines lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = diff.find('\n', start);
    std::string_view piece = diff.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (piece.ends_with('\r')) piece.remove_suffix(1);
    lines.push_back(piece);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // The loop pushes at least one piece, so back() is valid. "+a\n+b\n" splits into "+a", "+b" and
  // "", and an empty diff ends up with no lines.
  if (lines.back().empty()) lines.pop_back();
  return lines;
}

// Keeps the empty last piece, unlike diff_lines: "a\n" becomes "a" and "", so join puts the final
// line feed back. The result has at least one line, even for empty text.
Lines split_lines(std::string_view text) {
  Lines lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

std::string join(const Lines& lines, std::string_view newline) {
  // The test for empty keeps size() - 1 from wrapping round to a huge reservation.
  std::size_t size = lines.empty() ? 0 : (lines.size() - 1) * newline.size();
  for (std::string_view line : lines) size += line.size();
  std::string out;
  out.reserve(size);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i != 0) out += newline;
    out += lines[i];
  }
  return out;
}

bool is_ascii_white_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view trim_end(std::string_view text) {
  if (text.empty()) return text;
  const auto last = static_cast<unsigned char>(text.back());
  // Shortcut for the usual ending in plain ASCII. A last byte of 0x80 or more may belong to a
  // multi-byte white space character, so such text is decoded from the front instead, with `end`
  // kept just past the last scalar that is not white space.
  if (last < 0x80 && !is_ascii_white_space(last)) return text;
  std::size_t end = 0;
  for (std::size_t at = 0; at < text.size();) {
    if (!common::is_white_space(common::next_scalar(text, at))) end = at;
  }
  return text.substr(0, end);
}

std::string_view trim_both(std::string_view text) { return common::trim_white_space_view(text); }

std::string_view as_is(std::string_view text) { return text; }

using Fold = std::string_view (*)(std::string_view);
constexpr Fold kPasses[] = {as_is, trim_end, trim_both};

// The caller must ensure at + context.size() <= input.size(). Both sides are folded for the
// comparison only; the lines themselves stay as they are.
bool window_matches(const Lines& input, std::size_t at, const Lines& context, Fold fold) {
  for (std::size_t i = 0; i < context.size(); ++i) {
    if (fold(input[at + i]) != fold(context[i])) return false;
  }
  return true;
}

// orig_index counts from the start of the section's context until read_section adds the place
// found, and from the start of the file afterwards. The lines are views into the diff text, which
// must outlive the chunk.
struct Chunk {
  std::size_t orig_index = 0;
  Lines del_lines;
  Lines ins_lines;
};

// An empty line in the file has to be written as "+", since a diff line without the plus is an
// error. No line end is added after the last line: "+a\n+b\n" creates "a\nb".
tl::expected<std::string, std::string> create_text(const Lines& lines, std::string_view newline) {
  Lines taken;
  for (std::string_view line : lines) {
    if (is_file_marker(line)) break;
    if (!line.starts_with('+')) return tl::unexpected(fmt::format("Invalid Add File Line: {}", line));
    taken.push_back(line.substr(1));
  }
  return join(taken, newline);
}

// The walk over the diff lines of update mode.
class SectionReader {
 public:
  // Both lists are held by reference and must outlive the reader. `lines` has to end with a file
  // marker: the loops below stop on it and do not compare index_ with the size.
  SectionReader(const Lines& lines, const Lines& input) : lines_(lines), input_(input) {}

  tl::expected<std::vector<Chunk>, std::string> read_all() {
    while (!is_end_marker(lines_[index_])) {
      if (auto read = read_section(); !read) return tl::unexpected(std::move(read).error());
    }
    // Moves the chunks out, so a reader is good for one walk.
    return std::move(chunks_);
  }

 private:
  tl::expected<void, std::string> read_section() {
    if (auto anchored = read_anchors(); !anchored) return anchored;
    const std::size_t start = index_;
    Lines context;
    std::vector<Chunk> section;
    if (auto body = read_body(context, section); !body) return body;
    // read_body can stop at a line that no step consumes, such as a bare "***". Without this error
    // index_ would stay put and read_all would loop for ever.
    if (index_ == start) {
      return tl::unexpected(fmt::format("Nothing in this section - index={} {}", start, lines_[start]));
    }
    bool end_of_file = false;
    if (lines_[index_] == kEndOfFile) {
      ++index_;
      end_of_file = true;
    }
    auto position = locate(context, end_of_file);
    if (!position) return tl::unexpected(std::move(position).error());
    for (Chunk& chunk : section) {
      chunk.orig_index += *position;
      chunks_.push_back(std::move(chunk));
    }
    return {};
  }

  tl::expected<void, std::string> read_anchors() {
    std::vector<std::string_view> anchors;
    std::size_t anchor_lines = 0;
    for (std::string_view line = lines_[index_]; line == "@@" || line.starts_with("@@ "); line = lines_[index_]) {
      if (line.size() > 2 && !trim_both(line.substr(3)).empty()) anchors.push_back(line.substr(3));
      ++anchor_lines;
      ++index_;
    }
    // The @@ line may be missing only while the cursor is still at the top of the file, as it is
    // for the first section.
    if (anchor_lines == 0 && cursor_ != 0) return tl::unexpected(fmt::format("Invalid Line:\n{}", lines_[index_]));
    for (std::size_t i = 0; i < anchors.size(); ++i) {
      // A lone anchor that is not found is let pass, because the context may still place the
      // section. With two or more @@ lines, each anchor that carries text must be found.
      if (!seek_anchor(anchors[i], i == 0) && anchor_lines >= 2) {
        return tl::unexpected(fmt::format("Invalid Anchor {}:\n{}", cursor_, anchors[i]));
      }
    }
    return {};
  }

  // Moves the cursor past the anchor's line; false when it is nowhere. The
  // first anchor of a section may also name a line already passed.
  bool seek_anchor(std::string_view anchor, bool first) {
    for (Fold fold : {as_is, trim_both}) {
      const std::string_view wanted = fold(anchor);
      const auto equal = [&](std::string_view line) { return fold(line) == wanted; };
      const std::size_t before = std::min(cursor_, input_.size());
      // The cursor stays where it is here. Passed lines are tested before later ones, so a repeat
      // further down does not pull the cursor forward.
      if (first && std::any_of(input_.begin(), input_.begin() + before, equal)) return true;
      const auto found = std::find_if(input_.begin() + before, input_.end(), equal);
      if (found != input_.end()) {
        cursor_ = static_cast<std::size_t>(found - input_.begin()) + 1;
        return true;
      }
    }
    return false;
  }

  // Gathers in `context` the lines the file should hold now, kept and deleted alike, and in
  // `section` the edits placed relative to them. The line that ends the body is left for the
  // caller.
  tl::expected<void, std::string> read_body(Lines& context, std::vector<Chunk>& section) {
    enum class Kind { kContext, kInsert, kDelete } last = Kind::kContext;
    Chunk pending;
    const auto close = [&] {
      // A chunk is closed while its deleted lines are still the last ones in `context`. For " a",
      // "-b", "+c", " d" the close comes when " d" is read: two context lines less one deletion
      // gives 1, the place of b.
      pending.orig_index = context.size() - pending.del_lines.size();
      section.push_back(std::move(pending));
      pending = Chunk{};
    };
    const auto has_pending = [&] { return !pending.del_lines.empty() || !pending.ins_lines.empty(); };
    while (true) {
      const std::string_view line = lines_[index_];
      if ((line.size() >= 2 && line.starts_with("@@")) || is_end_marker(line) || line == "***") break;
      if (line.starts_with("***")) return tl::unexpected(fmt::format("Invalid Line: {}", line));
      // A wholly empty diff line counts as an empty context line, as if its leading space had been
      // lost.
      const char kind = line.empty() ? ' ' : line.front();
      const std::string_view text = line.empty() ? line : line.substr(1);
      if (kind == ' ') {
        // Closing has to come before the push, or the new context line would shift the chunk's
        // index by one.
        if (last != Kind::kContext && has_pending()) close();
        context.push_back(text);
        last = Kind::kContext;
      } else if (kind == '+') {
        pending.ins_lines.push_back(text);
        last = Kind::kInsert;
      } else if (kind == '-') {
        pending.del_lines.push_back(text);
        context.push_back(text);
        last = Kind::kDelete;
      } else {
        return tl::unexpected(fmt::format("Invalid Line: {}", line));
      }
      ++index_;
    }
    if (has_pending()) close();
    return {};
  }

  tl::expected<std::size_t, std::string> locate(const Lines& context, bool end_of_file) {
    const std::size_t n = input_.size();
    const std::size_t k = context.size();
    // A section of insertions only has nothing to search for and goes in at the cursor: after its
    // anchor, after the previous section, or at the top of the file.
    if (k == 0) return cursor_;
    std::optional<std::size_t> found;
    // Tries the file's last k lines first and falls back to the forward search. This window may
    // begin before the cursor; apply_chunks then refuses a chunk that overlaps an earlier one.
    if (end_of_file && k <= n) {
      for (Fold fold : kPasses) {
        if (window_matches(input_, n - k, context, fold)) {
          found = n - k;
          break;
        }
      }
    }
    if (!found && cursor_ < n && k <= n) {
      // Each pass scans the whole rest of the file before a looser one starts, so an exact match
      // far down wins over a nearer one that differs in white space.
      for (Fold fold : kPasses) {
        for (std::size_t at = cursor_; at + k <= n && !found; ++at) {
          if (window_matches(input_, at, context, fold)) found = at;
        }
        if (found) break;
      }
    }
    if (!found) {
      std::string joined;
      for (std::size_t i = 0; i < k; ++i) {
        if (i != 0) joined += '\n';
        joined += context[i];
      }
      return tl::unexpected(
          fmt::format("{} {}:\n{}", end_of_file ? "Invalid EOF Context" : "Invalid Context", cursor_, joined));
    }
    // Moves past the trailing context too, so the forward search for the next section cannot reuse
    // those lines.
    cursor_ = *found + k;
    return *found;
  }

  const Lines& lines_;
  const Lines& input_;
  std::size_t index_ = 0;
  std::size_t cursor_ = 0;
  std::vector<Chunk> chunks_;
};

tl::expected<std::string, std::string> apply_chunks(const Lines& input, const std::vector<Chunk>& chunks,
                                                    std::string_view newline) {
  Lines out;
  out.reserve(input.size());
  // `c` is the first input line not yet copied or deleted. For input a, b, c with b replaced by x,
  // the chunk at 1 copies a, adds x and sets c to 2; the tail copy then adds c.
  std::size_t c = 0;
  for (const Chunk& chunk : chunks) {
    if (chunk.orig_index > input.size()) {
      return tl::unexpected(
          fmt::format("applyDiff: chunk.origIndex {} > input length {}", chunk.orig_index, input.size()));
    }
    // Must precede the copy, whose range would otherwise run backwards. Equality is fine: the
    // chunks merely touch.
    if (c > chunk.orig_index) {
      return tl::unexpected(fmt::format("applyDiff: overlapping chunk at {} (cursor {})", chunk.orig_index, c));
    }
    out.insert(out.end(), input.begin() + c, input.begin() + chunk.orig_index);
    out.insert(out.end(), chunk.ins_lines.begin(), chunk.ins_lines.end());
    c = std::min(chunk.orig_index + chunk.del_lines.size(), input.size());
  }
  out.insert(out.end(), input.begin() + c, input.end());
  return join(out, newline);
}

// Only CRLF pairs are changed; a carriage return on its own stays in the text.
std::string without_carriage_returns(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t pair = text.find("\r\n", at);
    if (pair == std::string_view::npos) {
      out.append(text.substr(at));
      break;
    }
    out.append(text.substr(at, pair - at));
    out += '\n';
    at = pair + 2;
  }
  return out;
}

}  // namespace

tl::expected<std::string, std::string> apply_diff(std::string_view input, std::string_view diff, DiffMode mode) {
  const std::string_view newline = choose_newline(input, diff, mode);
  Lines lines = diff_lines(diff);
  if (mode == DiffMode::kCreate) return create_text(lines, newline);

  // Declared out here because `input`, and later the input lines, are views into it until the
  // result is joined.
  std::string normalised;
  if (input.find("\r\n") != std::string_view::npos) {
    normalised = without_carriage_returns(input);
    input = normalised;
  }
  const Lines input_lines = split_lines(input);
  // The sentinel SectionReader relies on; it also gives an empty diff a first line to read, so
  // such a diff yields no chunks.
  lines.push_back(kEndPatch);
  auto chunks = SectionReader(lines, input_lines).read_all();
  if (!chunks) return tl::unexpected(std::move(chunks).error());
  return apply_chunks(input_lines, *chunks, newline);
}

}  // namespace tarvo::assistant
