// Compact pages laid out on their fixed frames and palettes, and every
// refusal of a page the layouts cannot hold.

#include "documents/presentation/compact/compact_expansion.hpp"

#include "documents/presentation/model/deck_file.hpp"
#include "documents/presentation/model/table_fitting.hpp"
#include "documents/runtime/runtime_locator.hpp"
#include "documents/tests/images/image_fixtures.hpp"
#include "documents/tests/presentation/model/libreoffice_run.hpp"
#include "tests/support/temp_dir.hpp"

#include "common/text/unicode.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include <functional>
#include <sstream>
#include <string>

namespace tarvo::documents {
namespace {

using nlohmann::json;

// A valid page with neither layout nor image. Keys in extra are added or replace the defaults, so
// a case states only what it changes.
json page(std::string heading = "Heading", json extra = json::object()) {
  json p = {{"heading", std::move(heading)}, {"body", "Body"}, {"notes", "n"}, {"sources", json::array()}};
  p.update(extra);
  return p;
}

// Pages may be any JSON value, which lets cases pass a string. Since extra is merged last, it can
// also replace pages, as the null case does.
json deck(json pages, json extra = json::object()) {
  json d = {{"title", "Deck"}, {"pages", std::move(pages)}};
  d.update(extra);
  return d;
}

json sections(int count) {
  json list = json::array();
  for (int i = 1; i <= count; ++i) list.push_back({{"label", "L" + std::to_string(i)}, {"detail", "D" + std::to_string(i)}});
  return list;
}

json pages_of(int count) {
  json list = json::array();
  for (int i = 0; i < count; ++i) list.push_back(page());
  return list;
}

// Reading as double accepts integer and fractional JSON numbers alike, and EXPECT_DOUBLE_EQ allows
// for the rounding in widths such as 808 / 3.
void expect_frame(const json& element, double x, double y, double width, double height) {
  EXPECT_DOUBLE_EQ(element["x"].get<double>(), x) << element;
  EXPECT_DOUBLE_EQ(element["y"].get<double>(), y) << element;
  EXPECT_DOUBLE_EQ(element["width"].get<double>(), width) << element;
  EXPECT_DOUBLE_EQ(element["height"].get<double>(), height) << element;
}

// A case without an error must supply a check: the loop calls it unconditionally, and an empty
// std::function throws when called.
struct Case {
  std::string name;
  json input;
  std::string error;                        // empty: success expected
  std::function<void(const json&)> check{};  // on the expanded value
};

TEST(CompactExpansion, PagesBecomeSlidesOnFixedFrames) {
  const json full_spec = {{"title", "T"}, {"slides", json::array()}};
  // The test does not create this file, so expansion has to succeed from the path alone.
  const json photo = {{"image", "/photos/a.png"}};
  // Input that is no object, or has no pages value, passes through unchanged. A null pages counts
  // as none, while an empty array is refused like any count outside 1 to 32. An empty image string
  // likewise counts as no image. Layout names are matched with their case and refused when
  // unknown, but an unknown theme falls back to the light palette.
  const std::vector<Case> cases = {
      {"not compact", full_spec, "", [&](const json& out) { EXPECT_EQ(out, full_spec); }},
      {"not an object", json::array({1, 2}), "", [](const json& out) { EXPECT_EQ(out, json::array({1, 2})); }},
      {"no pages", deck(json::array(), {{"pages", nullptr}}), "", [](const json& out) { EXPECT_TRUE(out.contains("pages")); }},
      {"0 pages", deck(json::array()), "pages must have 1..32 entries"},
      {"33 pages", deck(pages_of(33)), "pages must have 1..32 entries"},
      {"pages not array", deck("x"), "pages must have 1..32 entries"},
      {"32 pages", deck(pages_of(32)), "", [](const json& out) { EXPECT_EQ(out["slides"].size(), 32u); }},
      {"blank heading", deck(json::array({page("   ")})), "heading required"},
      {"no body", deck(json::array({json{{"heading", "H"}}})), "body required"},
      {"spaced heading kept", deck(json::array({page(" H ")})), "",
       [](const json& out) { EXPECT_EQ(out["slides"][0]["elements"][0]["text"], " H "); }},
      {"cover by default", deck(json::array({page("H", photo), page("P", photo)})), "",
       [](const json& out) {
         // The first page has a photo and no layout, so it becomes a cover with its own dark
         // background; the second page with the same photo keeps the light one.
         const json& cover = out["slides"][0];
         EXPECT_EQ(cover["background"], "101316");
         const json& image = cover["elements"][2];
         EXPECT_EQ(image["x"], 408);
         // The frame must stay an integer in the JSON, since 408.0 would also pass the comparison
         // above.
         EXPECT_TRUE(image["x"].is_number_unsigned());
         // The photo fills the right part of the slide from top to bottom: 408 + 552 = 960.
         expect_frame(image, 408, 0, 552, 540);
         EXPECT_EQ(image["fit"], "cover");
         // With no alt text given, the heading is used. An alt that is given but empty is kept, as
         // the statement case below shows.
         EXPECT_EQ(image["alt"], "H");
         EXPECT_EQ(cover["elements"][0]["color"], "F7F8F9");
         EXPECT_EQ(out["slides"][1]["elements"][2]["fit"], "contain");
         // On an inner page the photo ends at 336 + 576 = 912, which leaves the same 48 at the
         // right as the text has at the left.
         expect_frame(out["slides"][1]["elements"][2], 336, 152, 576, 326);
         EXPECT_EQ(out["slides"][1]["background"], "F7F6F1");
       }},
      {"empty image is no photo", deck(json::array({page("H", {{"image", ""}, {"layout", "photo"}})})),
       "Photo layout requires a local image"},
      {"cover without photo", deck(json::array({page("H", {{"layout", "cover"}})})), "Photo layout requires a local image"},
      {"statement with photo is a photo slide",
       deck(json::array({page("H", {{"image", "/a.png"}, {"layout", "statement"}, {"alt", ""}})})), "",
       [](const json& out) {
         EXPECT_EQ(out["slides"][0]["elements"][2]["fit"], "contain");
         EXPECT_EQ(out["slides"][0]["elements"][2]["alt"], "");
       }},
      {"capital layout", deck(json::array({page("H", {{"layout", "Comparison"}})})), "Unknown compact slide layout"},
      {"comparison without sections", deck(json::array({page("H", {{"layout", "comparison"}, {"sections", nullptr}})})),
       "comparison/process needs two or three sections"},
      {"four sections", deck(json::array({page("H", {{"layout", "process"}, {"sections", sections(4)}})})),
       "comparison/process needs two or three sections"},
      {"sections without layout", deck(json::array({page("H", {{"sections", sections(2)}, {"image", "/a.png"}})})),
       "set layout to comparison or process for sections"},
      {"photo among process sections",
       deck(json::array({page(), page(), page("H", {{"layout", "process"}, {"sections", sections(2)}, {"image", "/a.png"}})})),
       "page 3: mixed image/sections needs native slides; otherwise keep compact pages and separate the photo from "
       "the section layout"},
      {"sections on a statement",
       deck(json::array({page(), page(), page("H", {{"layout", "statement"}, {"sections", sections(2)}})})),
       "page 3: sections require layout=comparison or process. Change this page's layout or remove sections; native "
       "slides are not required for section-only content"},
      {"section as text", deck(json::array({page("H", {{"layout", "process"}, {"sections", {"a", "b"}}})})),
       "section label required"},
      {"blank detail",
       deck(json::array({page("H", {{"layout", "process"}, {"sections", {{{"label", "a"}, {"detail", " "}}, {{"label", "b"}, {"detail", "d"}}}}})})),
       "section detail required"},
      {"three process sections", deck(json::array({page("H", {{"layout", "process"}, {"sections", sections(3)}})})), "",
       [](const json& out) {
         const json& elements = out["slides"][0]["elements"];
         // Heading and body come first, then a number, a label and a detail for each section: 2 +
         // 3 * 3 = 11.
         ASSERT_EQ(elements.size(), 11u);
         // The columns share the 864 between x = 48 and x = 912. Two gaps of 28 leave 808, so each
         // is 808 / 3 wide and starts 808 / 3 + 28 = 892 / 3 after the one before.
         const double width = 808.0 / 3;
         const double xs[] = {48, 48 + 892.0 / 3, 48 + 1784.0 / 3};
         for (int i = 0; i < 3; ++i) {
           const json& number = elements[2 + 3 * i];
           EXPECT_EQ(number["text"], std::to_string(i + 1));
           EXPECT_EQ(number["color"], "16756E");
           expect_frame(number, xs[i], 233, width, 35);
           expect_frame(elements[3 + 3 * i], xs[i], 282, width, 70);
           expect_frame(elements[4 + 3 * i], xs[i], 356, width, 130);
           EXPECT_EQ(elements[4 + 3 * i]["bold"], false);
         }
       }},
      {"two comparison sections", deck(json::array({page("H", {{"layout", "comparison"}, {"sections", sections(2)}})})), "",
       [](const json& out) {
         const json& elements = out["slides"][0]["elements"];
         // A comparison has no number elements, so there are 2 + 2 * 2 = 6. Two columns with one
         // gap of 28 are (864 - 28) / 2 = 418 wide, and the second starts at 48 + 418 + 28 = 494.
         ASSERT_EQ(elements.size(), 6u);
         expect_frame(elements[2], 48, 254, 418, 70);
         expect_frame(elements[5], 494, 328, 418, 158);
       }},
      {"editorial dark", deck(json::array({page("H", {{"layout", "process"}, {"sections", sections(2)}})}), {{"theme", "editorial_dark"}}), "",
       [](const json& out) {
         const json& slide = out["slides"][0];
         EXPECT_EQ(slide["background"], "101316");
         EXPECT_EQ(slide["elements"][0]["color"], "F8F9FA");
         EXPECT_EQ(slide["elements"][1]["color"], "C4CBD2");
         EXPECT_EQ(slide["elements"][2]["color"], "FF615C");
         EXPECT_EQ(slide.size(), 4u);
         EXPECT_EQ(slide["notes"], "n");
         // Slides is one of the two keys, so at most one of title, pages and theme is carried
         // over. The slide's own size check limits the page's keys in the same way.
         EXPECT_EQ(out.size(), 2u);
       }},
      {"theme case differs", deck(json::array({page()}), {{"theme", "Editorial_Dark"}}), "",
       [](const json& out) { EXPECT_EQ(out["slides"][0]["background"], "F7F6F1"); }},
      {"error on page 5", deck(json::array({page(), page(), page(), page(), page(" ")})), "heading required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = expand_compact_presentation(c.input);
    if (!c.error.empty()) {
      // The streamed text is evaluated only when the assertion fails, that is when a value is
      // there to print. The same holds for the error in the other branch.
      ASSERT_FALSE(out) << *out;
      EXPECT_EQ(out.error(), c.error);
    } else {
      ASSERT_TRUE(out) << out.error();
      c.check(*out);
    }
  }
}

// Cover headings of 86, 160 and 300 characters are set smaller on more
// lines with the body moved below them, the longest smaller again to fit
// the room the body leaves: in LibreOffice's rendering every word lies on
// the slide, the heading's all above the body's and left of the photo.
TEST(CompactExpansion, ALongCoverHeadingIsFittedAboveTheBody) {
  const std::string shortest =
      "Harbourside regeneration plan for the northern quays and the old customs warehouse lot";
  const std::string longer = shortest + ", with new ferry berths, a public promenade and homes above the old cranes";
  const std::string longest = longer +
                              " and sheds, phased over six years with the port authority, the council and the "
                              "residents who asked for parks, bike lanes, trees and a market";
  // The text is plain ASCII, so size() counts characters. These checks keep an edit of the wording
  // from silently changing the lengths under test.
  ASSERT_EQ(shortest.size(), 86u);
  ASSERT_EQ(longer.size(), 160u);
  ASSERT_EQ(longest.size(), 300u);
  tarvo::testing::TempDir dir;
  // The picture has to exist here because the cover is saved and rendered, unlike the /p.png
  // below, which is only expanded. The temporary stream closes at the end of the statement, so the
  // file is complete.
  std::ofstream(dir / "photo.png", std::ios::binary) << testing::write_solid_png(64, 64, 0x336699FF);
  // a short heading keeps the layout's frames
  auto short_cover = expand_compact_presentation(
      deck(json::array({json{{"heading", "Harbour plan"}, {"body", "b"}, {"image", "/p.png"}, {"layout", "cover"}}})));
  ASSERT_TRUE(short_cover);
  // The text column ends at 48 + 332 = 380, short of the photo at 408. The heading ends at 86 +
  // 210 = 296, above the body at 323.
  expect_frame((*short_cover)["slides"][0]["elements"][0], 48, 86, 332, 210);
  EXPECT_EQ((*short_cover)["slides"][0]["elements"][0]["size"], 44);
  expect_frame((*short_cover)["slides"][0]["elements"][1], 48, 323, 332, 164);

  // Without LibreOffice the frame and overflow checks still run, and only the rendering part is
  // skipped.
  const bool office = document_runtime_resolve().available;
  for (const std::string& heading : {shortest, longer, longest}) {
    SCOPED_TRACE(heading.size());
    const json compact = deck(json::array({json{{"heading", heading},
                                                {"body", "Bodyword Zeta Kappa Lambda"},
                                                {"image", (dir / "photo.png").string()},
                                                {"layout", "cover"},
                                                {"notes", "n"},
                                                {"sources", json::array()}}}));
    auto expanded = expand_compact_presentation(compact);
    ASSERT_TRUE(expanded) << expanded.error();
    const json& elements = (*expanded)["slides"][0]["elements"];
    const json& title = elements[0];
    const json& body = elements[1];
    // A size of 44 is what the short heading gets, so a long one must come out strictly smaller.
    EXPECT_LT(title["size"].get<double>(), 44);
    EXPECT_GE(title["y"].get<double>(), 0);
    EXPECT_GE(body["y"].get<double>(), title["y"].get<double>() + title["height"].get<double>());
    EXPECT_LE(body["y"].get<double>() + body["height"].get<double>(), 540);
    auto spec = deserialize_presentation_slides(*expanded);
    ASSERT_TRUE(spec) << spec.error();
    auto overflow = deck_text_overflow_findings(*spec);
    ASSERT_TRUE(overflow) << overflow.error();
    // The first finding is read only when the expectation fails, and then the list is not empty.
    EXPECT_TRUE(overflow->empty()) << (*overflow)[0].message;
    if (!office) continue;

    ASSERT_TRUE(save_pptx_file(dir / "cover.pptx", *spec));
    // A fatal failure inside a helper returns only from the helper. The macro ends the test here,
    // before a PDF that was not made is read.
    ASSERT_NO_FATAL_FAILURE(testing::convert(dir / "cover.pptx", "pdf", dir.path(), dir / "profile"));
    const auto words = testing::pdf_words(dir / "cover.pdf");
    // Vertical positions grow downwards, so the heading's bottom is a maximum and the body's top a
    // minimum. The starting values double as markers for no words found: left alone they would
    // pass the final comparison, 0 < 1e9, so the assertions after the loop rule them out.
    double heading_bottom = 0;
    double heading_right = 0;
    double body_top = 1e9;
    for (const auto& word : words) {
      EXPECT_EQ(word.page, 1) << word.text;
      EXPECT_LE(word.y_max, 540) << word.text;
      // These body words occur in none of the headings, so a word on the slide can be assigned by
      // its text alone.
      if (word.text == "Bodyword" || word.text == "Zeta" || word.text == "Kappa" || word.text == "Lambda") {
        body_top = std::min(body_top, word.y_min);
      } else if (heading.find(word.text) != std::string::npos) {
        heading_bottom = std::max(heading_bottom, word.y_max);
        heading_right = std::max(heading_right, word.x_max);
      }
    }
    ASSERT_GT(heading_bottom, 0);
    ASSERT_LT(body_top, 1e9);
    EXPECT_LT(heading_bottom, body_top);
    // The photo begins at x = 408, so this keeps the heading off it.
    EXPECT_LT(heading_right, 408);
    std::istringstream heading_words(heading);
    // Requires each heading word to turn up whole in the PDF, which catches text that was cut off
    // or broken inside a word.
    for (std::string word; heading_words >> word;) {
      EXPECT_TRUE(std::any_of(words.begin(), words.end(), [&](const auto& w) { return w.text == word; })) << word;
    }
  }
}

// A heading of 300 characters in Arabic, Hebrew or Chinese takes the lines
// LibreOffice sets it on: in its rendering the heading stays above the body
// and every word on the slide.
TEST(CompactExpansion, LongCoverHeadingsInEveryScriptStayAboveTheBody) {
  const auto repeated = [](std::string_view phrase) {
    std::string text;
    // Counts Unicode characters and not bytes, since the scripts need different numbers of bytes
    // for each. The position moves on by whole characters and returns to 0 at the end of the
    // phrase: the 88-character English one is used three times and then for another 36. The last
    // repeat may stop inside a word.
    for (std::size_t characters = 0, at = 0; characters < 300; ++characters) {
      if (at >= phrase.size()) at = 0;
      common::append_utf8(text, common::next_scalar(phrase, at));
    }
    return text;
  };
  const std::string headings[] = {
      repeated("خطة تطوير الواجهة البحرية للأرصفة الشمالية ومستودع الجمارك القديم مع مراسي العبارات الجديدة "),
      repeated("תוכנית התחדשות לרציפים הצפוניים ולמחסן המכס הישן עם מעגנים חדשים לטיילת הציבורית "),
      repeated("北部码头和旧海关仓库的海滨改造计划，包括新的渡轮泊位、公共长廊以及旧起重机上方的住宅"),
      repeated("Harbourside regeneration plan for the northern quays and the old customs warehouse lot, "),
  };
  const bool office = document_runtime_resolve().available;
  tarvo::testing::TempDir dir;
  std::ofstream(dir / "photo.png", std::ios::binary) << testing::write_solid_png(64, 64, 0x336699FF);
  for (const std::string& heading : headings) {
    SCOPED_TRACE(heading.substr(0, 24));
    auto expanded = expand_compact_presentation(deck(json::array(
        {json{{"heading", heading},
               {"body", "Bodyword Zeta Kappa Lambda Sigma Omega Delta Theta Gamma Beta Alpha Epsilon Iota Rho"},
               {"image", (dir / "photo.png").string()},
               {"layout", "cover"},
               {"notes", "n"},
               {"sources", json::array()}}})));
    ASSERT_TRUE(expanded) << expanded.error();
    auto spec = deserialize_presentation_slides(*expanded);
    ASSERT_TRUE(spec) << spec.error();
    // Without LibreOffice the test ends at showing that the heading expands into a readable deck.
    if (!office) continue;
    ASSERT_TRUE(save_pptx_file(dir / "cover.pptx", *spec));
    ASSERT_NO_FATAL_FAILURE(testing::convert(dir / "cover.pptx", "pdf", dir.path(), dir / "profile"));
    const auto words = testing::pdf_words(dir / "cover.pdf");
    double heading_bottom = 0;
    double body_top = 1e9;
    for (const auto& word : words) {
      EXPECT_EQ(word.page, 1) << word.text;
      EXPECT_LE(word.y_max, 540) << word.text;
      // Looks the word up in the body and not in the heading, the reverse of the test above.
      // Whatever is not a body word counts as heading, so the result does not depend on how the
      // PDF splits or orders words in these scripts.
      if (std::string_view("Bodyword Zeta Kappa Lambda Sigma Omega Delta Theta Gamma Beta Alpha Epsilon Iota Rho")
              .find(word.text) != std::string_view::npos) {
        body_top = std::min(body_top, word.y_min);
      } else {
        heading_bottom = std::max(heading_bottom, word.y_max);
      }
    }
    // Fails if either group of words is missing, in which case the comparison of the starting
    // values would pass without testing anything.
    ASSERT_GT(heading_bottom, 0);
    ASSERT_LT(body_top, 1e9);
    EXPECT_LT(heading_bottom, body_top);
  }
}

}  // namespace
}  // namespace tarvo::documents
