/*
 * Checks how typed bytes are rewritten for a terminal, and that a pseudo console opens at the
 * asked size and follows a resize.
 */
#include "platform/pty/pseudo_console.hpp"

#include <gtest/gtest.h>

#include <sys/ioctl.h>

#include <vector>

namespace tarvo::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(NormalizeConsoleInput, TurnsTypedBytesIntoTerminalKeys) {
  struct Case {
    std::vector<Bytes> calls;
    std::vector<Bytes> expected;
  };
  const Case cases[] = {
      {{{0x61, 0x08, 0x62, 0x0d, 0x0a}}, {{0x61, 0x7f, 0x62, 0x0d}}},
      {{{'l', 's', 0x0a}}, {{'l', 's', 0x0d}}},
      {{{'l', 's', 0x0d}, {0x0a, 'x'}}, {{'l', 's', 0x0d}, {'x'}}},
      {{{0x0d}, {}, {0x0a}}, {{0x0d}, {}, {}}},
      {{{0x0a, 0x0a}}, {{0x0d, 0x0d}}},
      {{{0x0d, 'a', 0x0a}}, {{0x0d, 'a', 0x0d}}},
  };
  for (const auto& c : cases) {
    // The flag carries a trailing CR into the next call: after {'l', 's', 0x0d} it is set, so the
    // 0x0a that opens the second call is dropped and only 'x' comes out. An empty call leaves it
    // set.
    bool last_was_cr = false;
    for (std::size_t i = 0; i < c.calls.size(); ++i) {
      EXPECT_EQ(normalize_console_input(last_was_cr, c.calls[i]), c.expected[i]) << "call " << i;
    }
  }
}

TEST(PseudoConsole, OpensAtItsSizeAndResizes) {
  auto pty = open_pseudo_console_pty({24, 80});
  ASSERT_TRUE(pty) << pty.error();
  winsize window{};
  ASSERT_EQ(::ioctl(pty->terminal.fd(), TIOCGWINSZ, &window), 0);
  EXPECT_EQ(window.ws_row, 24);
  EXPECT_EQ(window.ws_col, 80);
  // Resized through the writer's descriptor and read back through the terminal's: both reach one
  // window size.
  ASSERT_TRUE(resize_pseudo_console(pty->writer.fd(), {30, 120}));
  ASSERT_EQ(::ioctl(pty->terminal.fd(), TIOCGWINSZ, &window), 0);
  EXPECT_EQ(window.ws_row, 30);
  EXPECT_EQ(window.ws_col, 120);
}

}  // namespace
}  // namespace tarvo::platform
