// The Markdown a paste renders: each extension beside cmark-gfm's own, in
// the contexts where it must not apply (code, escapes, prices), and one
// sample holding every extension at once.

#include "cua/service/paste/markdown_html.hpp"
#include "platform/process/thread_time.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace tarvo::cua::service {
namespace {

TEST(MarkdownHtml, EachExtensionRendersAndCodeKeepsItsText) {
  struct Case {
    const char* markdown;
    const char* html;
  };
  const std::vector<Case> cases = {
      {"# Title {#top .lead .wide lang=en}", "<h1 id=\"top\" class=\"lead wide\" lang=\"en\">Title</h1>"},
      {"## Plain {braces}", "<h2>Plain {braces}</h2>"},
      {"---\ntitle: Report\ntags: [a, b]\n---\nBody", "<p>Body</p>\n"},
      {"+++\ntitle = \"Report\"\n+++\nBody", "<p>Body</p>\n"},
      {"Euler: $e^{i\\pi} + 1 = 0$", "<p>Euler: <span class=\"math math-inline\">e^{i\\pi} + 1 = 0</span></p>"},
      {"$a*b*c$", "<span class=\"math math-inline\">a*b*c</span>"},
      {"$$\nx_1 < x_2\n$$", "<span class=\"math math-display\">x_1 &lt; x_2\n</span>"},
      {"inline $$\\sum_i a_i$$ display", "<span class=\"math math-display\">\\sum_i a_i</span>"},
      {"From $5 to $10", "<p>From $5 to $10</p>"},
      {"> [!NOTE]\n> Read this first.", "<blockquote class=\"markdown-alert-note\">\n<p>Read this first.</p>\n</blockquote>"},
      {"> [!warning]\n> Mind the step.", "<blockquote class=\"markdown-alert-warning\">"},
      {"> [!NOTE] not a tag\n> text", "<blockquote>\n<p>[!NOTE] not a tag"},
      {"Apple\n: A fruit\n: A company", "<dl>\n<dt>Apple</dt>\n<dd>A fruit</dd>\n<dd>A company</dd>\n</dl>"},
      {"Term *one*\n: Its **meaning**", "<dl>\n<dt>Term <em>one</em></dt>\n<dd>Its <strong>meaning</strong></dd>\n</dl>"},
      {"H~2~O and E = mc^2^", "<p>H<sub>2</sub>O and E = mc<sup>2</sup></p>"},
      {"~~struck~~ ~sub~", "<del>struck</del> <sub>sub</sub>"},
      {"See [[Home Page]] and [[target|the *label*]]",
       "See <a href=\"Home Page\">Home Page</a> and <a href=\"target\">the <em>label</em></a>"},
      {"Code `$x$ ^y^ [[z]]` stays", "<code>$x$ ^y^ [[z]]</code>"},
      {"```\n$x$ and ^y^\n```", "<pre><code>$x$ and ^y^\n</code></pre>"},
      {"Escaped \\$x\\$", "<p>Escaped $x$</p>"},
      {"[link](http://example.test/$a$)", "<a href=\"http://example.test/$a$\">link</a>"},
      {"Keep <kbd>Ctrl</kbd> and <span class=\"x\">raw</span>", "Keep <kbd>Ctrl</kbd> and <span class=\"x\">raw</span>"},
      {"<div class=\"box\">\nblock\n</div>", "<div class=\"box\">\nblock\n</div>"},
  };
  for (const Case& c : cases) {
    const std::string html = markdown_to_html(c.markdown);
    EXPECT_NE(html.find(c.html), std::string::npos) << c.markdown << "\n--- gave ---\n" << html;
  }
}

TEST(MarkdownHtml, ASampleWithEveryExtensionAtOnce) {
  const std::string sample =
      "---\nauthor: someone\n---\n"
      "# Notes {#notes}\n\n"
      "> [!TIP]\n> Use $x^2$ here.\n\n"
      "Water\n: H~2~O\n\n"
      "See [[Page]] and 2^10^.\n\n"
      "| a | b |\n|---|---|\n| [[Cell]] | $x$ |\n\n"
      "- [x] done ~~old~~\n\n"
      "Said \"hi\"[^n].\n\n[^n]: A note.\n";
  const std::string html = markdown_to_html(sample);
  for (const char* part : {"<h1 id=\"notes\">Notes</h1>", "<blockquote class=\"markdown-alert-tip\">",
                           "<span class=\"math math-inline\">x^2</span>", "<dl>\n<dt>Water</dt>\n<dd>H<sub>2</sub>O</dd>\n</dl>",
                           "<a href=\"Page\">Page</a>", "2<sup>10</sup>", "<td>[[Cell]]</td>", "<td>$x$</td>", "checked", "<del>old</del>",
                           "\xE2\x80\x9Chi\xE2\x80\x9D", "footnote"}) {
    EXPECT_NE(html.find(part), std::string::npos) << part << "\n--- in ---\n" << html;
  }
  EXPECT_EQ(html.find("author"), std::string::npos) << "the metadata block is left out";
  EXPECT_EQ(html.find('\x02'), std::string::npos);
}

// The text's own control characters, raw HTML and cells as the parser
// leaves them: each keeps its bytes and nothing the paste filters gets
// through.
TEST(MarkdownHtml, WhatTheTextHoldsItselfStaysItsOwn) {
  struct Case {
    std::string markdown;
    std::string present;  // in the page
    std::string absent;   // nowhere in the page
  };
  const std::string aside = "^" + std::string(1000, 'a') + "^";
  const std::vector<Case> cases = {
      // a placeholder's bytes in the text: read as one, they threw or
      // repeated an aside's markup (1,000 bytes) for every 3 bytes
      {"a \x02x\x03 b", "<p>a \x02x\x03 b</p>", "<sup>"},
      {aside + " \x02" "0\x03 \x02" "0\x03", "<sup>" + std::string(1000, 'a') + "</sup> \x02" "0\x03 \x02" "0\x03",
       "</sup> <sup>"},
      {"```\n\x02" "0\x03 $x$\n```", "<code>\x02" "0\x03 $x$\n</code>", "math"},
      // a row without a leading pipe: the cell's text was lost with its
      // placeholder, which a table cell does not take as a custom inline
      {"a | b\n--|--\n$x$ | ^c^", "<td><span class=\"math math-inline\">x</span></td>\n<td><sup>c</sup></td>",
       "<td></td>"},
      // a tag name ended by "/" or by the end of the HTML is still the tag
      {"<div>\n<script/src=x>\n", "&lt;script/src=x>", "<script"},
      {"<div>\n<IFRAME/src=x>", "&lt;IFRAME/src=x>", "<IFRAME"},
      {"^<div><style^", "<sup><div>&lt;style</sup>", "<style"},
      // a footnote label cmark-gfm gives up on comes back cut inside a
      // character; a NUL in a span set aside ended its markup there
      {"[^\xC3\xA9\n--1]:", "<p>[^\xEF\xBF\xBD]:</p>", "\xC3]"},
      {std::string("x $a\0b$ y", 9), "<span class=\"math math-inline\">a\xEF\xBF\xBD" "b</span> y", "a y"},
  };
  for (const Case& c : cases) {
    const std::string html = markdown_to_html(c.markdown);
    EXPECT_NE(html.find(c.present), std::string::npos) << c.markdown << "\n--- gave ---\n" << html;
    EXPECT_EQ(html.find(c.absent), std::string::npos) << c.markdown << "\n--- gave ---\n" << html;
  }
}

// Long runs of what the passes around cmark-gfm look at: "[" opening no
// wiki link and one text node after another, each read once. Four times
// the text takes about four times the processor time, not sixteen (the
// thread's own time, so that a loaded machine does not count).
TEST(MarkdownHtml, LongRunsTakeTimeInProportion) {
  const auto seconds = [](const std::string& markdown) {
    double best = 1e9;
    for (int attempt = 0; attempt < 3; ++attempt) {
      const auto start = platform::thread_cpu_time();
      (void)markdown_to_html(markdown);
      best = std::min(best, std::chrono::duration<double>(platform::thread_cpu_time() - start).count());
    }
    return best;
  };
  for (const std::string unit : {"[", "[[a|"}) {
    std::string markdown;
    while (markdown.size() < 200000) markdown += unit;
    const double once = seconds(markdown);
    const double four = seconds(markdown + markdown + markdown + markdown);
    EXPECT_LT(four, 7 * once + 0.05) << unit << ": " << once << " s, then " << four << " s";
  }
}

}  // namespace
}  // namespace tarvo::cua::service
