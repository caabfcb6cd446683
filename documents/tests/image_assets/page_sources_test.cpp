// The page scan and the preview-image lookup over small pages.

#include "documents/image_assets/page_sources.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tarvo::documents {
namespace {

using nlohmann::json;

// The base for relative addresses: b.jpg becomes /news/b.jpg, while /real.jpg starts from the root
// of the host.
const common::Url& page() {
  static const common::Url url = *common::Url::parse("https://img.test/news/story.html");
  return url;
}

// Keeps the scan's order and drops captions, sizes and kinds, so a table can compare plain lists
// of addresses.
std::vector<std::string> image_urls(const json& scan) {
  std::vector<std::string> urls;
  for (const json& image : scan["images"]) urls.push_back(image["url"].get<std::string>());
  return urls;
}

TEST(PageSources, ChoosesOneSourcePerElement) {
  struct Case {
    const char* name;
    std::string html;
    std::vector<std::string> urls;
  };
  // Some cases turn on what is not tried next. With 0x10 read as decimal or not at all, 1.5x wins;
  // read as hexadecimal 16, a.jpg would. The 9x entry is picked before its plain http address is
  // refused, and the choice then moves on to src, never back to ok.jpg. In the repeated picture,
  // a.jpg is already listed, which ends the matter for that element: b.jpg is not taken in its
  // place.
  const Case cases[] = {
      {"largest srcset entry", R"(<img srcset="a.jpg 480w, b.jpg 1200w, c.jpg 800w" src="d.jpg">)",
       {"https://img.test/news/b.jpg"}},
      {"equal densities take the later", R"(<img srcset="a.jpg 2x, b.jpg 2x">)", {"https://img.test/news/b.jpg"}},
      {"descriptors are decimal; others count 0", R"(<img srcset="a.jpg 0x10, b.jpg 1.5x, c.jpg big">)",
       {"https://img.test/news/b.jpg"}},
      {"an empty srcset hides data-srcset", R"(<img srcset="" data-srcset="x.jpg 2x" src="d.jpg">)",
       {"https://img.test/news/d.jpg"}},
      {"data-src over a placeholder src", R"(<img data-src="/real.jpg" src="data:image/gif;base64,R0lGOD">)",
       {"https://img.test/real.jpg"}},
      {"poster over src", R"(<video poster="p.jpg" src="v.mp4"></video>)", {"https://img.test/news/p.jpg"}},
      {"picture sources", R"(<picture><source srcset="w.webp 1x"><img src="f.jpg"></picture>)",
       {"https://img.test/news/w.webp", "https://img.test/news/f.jpg"}},
      {"a refused srcset entry falls to poster, not the next entry",
       R"(<img srcset="https://img.test/ok.jpg 1x, http://img.test/big.jpg 9x" src="s.jpg">)",
       {"https://img.test/news/s.jpg"}},
      {"an already listed first candidate adds nothing", R"(<img src="a.jpg"><img data-src="a.jpg" src="b.jpg">)",
       {"https://img.test/news/a.jpg"}},
      {"an empty src is the page itself", R"(<img src="">)", {"https://img.test/news/story.html"}},
  };
  // Whole lists are compared, so an extra address fails a case just as a missing one does.
  for (const Case& c : cases) EXPECT_EQ(image_urls(collect_page_image_sources(c.html, page())), c.urls) << c.name;
}

TEST(PageSources, ListsReportsElementsAndThePreviewImage) {
  const std::string html =
      R"(<html><head><meta content="/og.png" property="OG:Image"></head><body>)"
      R"(<a href="/files/Annual.PDF?x=1">report</a><a href="/photo.jpg">photo</a><a href="/files/annual.pdf">same?</a>)"
      R"(<img src="one.jpg" alt="A caption" width="640" height="auto"></body></html>)";
  const json scan = collect_page_image_sources(html, page());
  EXPECT_EQ(scan["source_url"], "https://img.test/news/story.html");
  // The extension is matched in either case and with a query behind it. The two addresses differ
  // in case and query, so both stay, and the linked photo is no report.
  EXPECT_EQ(scan["report_urls"], json({"https://img.test/files/Annual.PDF?x=1", "https://img.test/files/annual.pdf"}));
  // Width and height stay the strings the page wrote, which is how "auto" survives. The preview
  // comes last although its tag stands first in the page, and it alone has a kind.
  EXPECT_EQ(scan["images"], json::parse(R"([
      {"alt":"A caption","height":"auto","url":"https://img.test/news/one.jpg","width":"640"},
      {"kind":"social_preview","url":"https://img.test/og.png"}])"));
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // library's default object sorts its keys, which puts "images" first.
  EXPECT_EQ(scan.dump().rfind(R"({"images":)", 0), 0u);
}

TEST(PageSources, KeepsThirtySixImagesPlusANewPreview) {
  std::string html = R"(<meta property="og:image" content="https://img.test/preview.jpg">)";
  // Each round adds one new picture and repeats i0, giving 100 elements but 50 addresses.
  for (int i = 0; i < 50; ++i) html += "<img src=\"/i" + std::to_string(i) + ".jpg\"><img src=\"/i0.jpg\">";
  const json scan = collect_page_image_sources(html, page());
  ASSERT_EQ(scan["images"].size(), 37u);
  // Repeats use up none of the 36 places: if they did, the list would get no further than i17. The
  // preview then takes a place of its own beyond the limit, which makes 37.
  EXPECT_EQ(scan["images"][35]["url"], "https://img.test/i35.jpg");
  EXPECT_EQ(scan["images"][36], json({{"kind", "social_preview"}, {"url", "https://img.test/preview.jpg"}}));
  // A preview already listed is not repeated.
  const json listed = collect_page_image_sources(
      R"(<img src="/preview.jpg"><meta name="twitter:image" content="/preview.jpg">)", page());
  EXPECT_EQ(listed["images"].size(), 1u);
}

TEST(PageSources, PreviewLookup) {
  struct Case {
    const char* name;
    const char* html;
    const char* preview;  // nullptr: none
  };
  // Two kinds of failure part ways here. An address that is refused lets the lookup go on to the
  // next tag, while content with a bare ampersand or an unknown entity ends it, so the valid
  // /b.png behind it is not found. In the entity case, the two numeric references spell 2 and 3,
  // hence y=23. Missing content resolves like an empty address, to the page itself.
  const Case cases[] = {
      {"content before property, single quotes", "<META CONTENT='/a.png' Property='og:image'>", "https://img.test/a.png"},
      {"entities are unescaped", R"(<meta property="og:image" content="/a.png?x=1&amp;y=&#50;&#x33;">)",
       "https://img.test/a.png?x=1&y=23"},
      {"a bare & ends the lookup", R"(<meta property="og:image" content="/a.png?x=1&y=2">)"
                                   R"(<meta property="og:image" content="/b.png">)",
       nullptr},
      {"an unknown entity ends the lookup", R"(<meta property="og:image" content="/a.png?&nbsp;">)", nullptr},
      {"a refused address goes on to the next tag",
       R"(<meta property="og:image" content="http://img.test/a.png"><meta name="twitter:image:src" content="/b.png">)",
       "https://img.test/b.png"},
      {"no content is the page itself", R"(<meta property="og:image:url">)", "https://img.test/news/story.html"},
      {"tags in comments count", "<!-- <meta property='og:image' content='/c.png'> -->", "https://img.test/c.png"},
      {"other keys are ignored", R"(<meta property="og:title" content="/t.png">)", nullptr},
  };
  for (const Case& c : cases) {
    const auto found = find_meta_preview_image(c.html, page());
    if (c.preview == nullptr) {
      EXPECT_FALSE(found) << c.name;
    } else {
      ASSERT_TRUE(found) << c.name;
      EXPECT_EQ(found->serialize(), c.preview) << c.name;
    }
  }
  // The scan shows no preview when the lookup ends early.
  const json scan = collect_page_image_sources(R"(<meta property="og:image" content="/a.png?a&b">)", page());
  // The page has no picture elements, so a preview would be the only entry; the scan still returns
  // a result.
  EXPECT_TRUE(scan["images"].empty());
}

// A page of elements nested as deep as a 3 MiB page allows is read in
// proportion to its size: what nests within the limit is scanned, the
// rest passed by. Whole, it took gumbo gigabytes and minutes.
TEST(PageSources, AHostilelyNestedPageIsScannedAsFarAsItNestsWithinTheLimit) {
  // One picture stands before the repeated markup and one after it, and nothing added here closes
  // what the markup opens. So deep.jpg is listed only if the nesting stayed within the limit.
  const auto nested = [](std::size_t depth, std::string_view open) {
    std::string html = "<body><img src=\"/top.jpg\">";
    for (std::size_t i = 0; i < depth; ++i) html += open;
    return html + "<img src=\"/deep.jpg\">";
  };
  // The body and kMaxPageNesting - 1 divs are exactly kMaxPageNesting open tags, and 600,000 divs
  // are 3,000,000 bytes, just under 3 MiB. The cases that list deep.jpg guard against counting too
  // much, the others against counting too little: with 5,000 rounds, one element left open in each
  // is enough to pass the limit. In the escaped script, the first end tag leaves only the inner
  // script, so the div's end tag is still script text and the div stays open.
  const struct Case {
    std::string label;
    std::string html;
    std::vector<std::string> urls;
  } cases[] = {
      {"within the limit", nested(kMaxPageNesting - 1, "<div>"),
       {"https://img.test/top.jpg", "https://img.test/deep.jpg"}},
      {"past it", nested(600'000, "<div>"), {"https://img.test/top.jpg"}},
      {"closed elements, void ones and those a sibling closes nest nothing",
       nested(5'000, "<span></span><br><p>x<li>y<input><svg/><!-- <div> --><script><div></script>"),
       {"https://img.test/top.jpg", "https://img.test/deep.jpg"}},
      {"nor do SVG's closed elements, end tags past inline ones, and raw text",
       nested(5'000, "<svg><g/><path d='M0 0'/></svg><div><span></div><div a=\"x>\" b=y></div><xmp><div></xmp>"
                     "<!----><!-- a --!><iframe><b></iframe><ruby>a<rt>b</ruby><script><!--x--></script>"),
       {"https://img.test/top.jpg", "https://img.test/deep.jpg"}},
      // Each of these the scan once took for markup that nests nothing,
      // while gumbo nested it all.
      {"a slash closes no HTML element", nested(5'000, "<div/>"), {"https://img.test/top.jpg"}},
      {"an end tag closes only an open element", nested(5'000, "<div></x></body>"), {"https://img.test/top.jpg"}},
      {"nor one gumbo stops before", nested(5'000, "<span><div></span>"), {"https://img.test/top.jpg"}},
      {"\"<!-->\" is a whole comment", nested(5'000, "<!--><div>") + "-->", {"https://img.test/top.jpg"}},
      {"\"--!>\" ends a comment", nested(5'000, "<!-- --!><div>") + "-->", {"https://img.test/top.jpg"}},
      {"a \"<\" that opens no tag", nested(5'000, "< <div>"), {"https://img.test/top.jpg"}},
      {"a name runs to white space, \"/\" or \">\"", nested(5'000, "<br-x>"), {"https://img.test/top.jpg"}},
      {"a quoted \">\" ends no tag", nested(5'000, "<div title=\"></div>\">"), {"https://img.test/top.jpg"}},
      {"SVG has no raw text", "<body><img src=\"/top.jpg\"><svg><title>" + nested(5'000, "<div>"),
       {"https://img.test/top.jpg"}},
      {"end tags in raw text close nothing", nested(5'000, "<div><xmp></div></xmp>"), {"https://img.test/top.jpg"}},
      {"a script's escaped script hides its end tag",
       nested(5'000, "<div><script><!--<script></script></div></script>"), {"https://img.test/top.jpg"}},
      {"optgroup and rt close their kind only in a select or ruby", nested(5'000, "<optgroup><rt>"),
       {"https://img.test/top.jpg"}},
  };
  for (const Case& c : cases) {
    // Names the case in a failure, as the expectation itself carries no label.
    SCOPED_TRACE(c.label);
    EXPECT_EQ(image_urls(collect_page_image_sources(c.html, page())), c.urls);
  }
}

// gumbo compares each attribute of a tag with all its others: a page of
// one tag with 400,000 of them kept it busy for ten minutes.
TEST(PageSources, AScanEndsBeforeATagWithTooManyAttributes) {
  const auto tag = [](std::size_t count) {
    // The names a0, a1 and so on are all different, so no attribute can be dropped as a duplicate
    // of another.
    std::string html = "<body><img src=\"/top.jpg\"><i";
    for (std::size_t i = 0; i < count; ++i) html += " a" + std::to_string(i) + "=''";
    return html + "><img src=\"/after.jpg\">";
  };
  // The limit is inclusive: a tag with exactly kMaxTagAttributes is read, and so is what follows
  // it.
  EXPECT_EQ(image_urls(collect_page_image_sources(tag(kMaxTagAttributes), page())),
            std::vector<std::string>({"https://img.test/top.jpg", "https://img.test/after.jpg"}));
  // One attribute more ends the scan at that tag. What came before is kept, but after.jpg is lost
  // although its own tag is harmless.
  EXPECT_EQ(image_urls(collect_page_image_sources(tag(kMaxTagAttributes + 1), page())),
            std::vector<std::string>({"https://img.test/top.jpg"}));
}

}  // namespace
}  // namespace tarvo::documents
