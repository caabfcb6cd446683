// The slide walk over hand-written slide XML: what counts as an object, how
// text, transforms and crops are found by namespace URI, and the faults and
// limits that end a walk; then the slide part names.

#include "documents/presentation/package/slide_walk.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::documents {
namespace {

constexpr const char* kPresentation = "http://schemas.openxmlformats.org/presentationml/2006/main";
constexpr const char* kDrawing = "http://schemas.openxmlformats.org/drawingml/2006/main";
// The strict URIs name the same elements as the transitional ones above; the walk has to give the
// same objects for both.
constexpr const char* kStrictPresentation = "http://purl.oclc.org/ooxml/presentationml/main";
constexpr const char* kStrictDrawing = "http://purl.oclc.org/ooxml/drawingml/main";

// The prefixes p and a stay fixed while their URIs vary, so one tree string serves both
// vocabularies. No r prefix is bound here: a tree that uses r:embed must declare it itself, as the
// picture case does, or the walk ends with an unbound namespace error.
std::string slide_with(std::string_view tree, std::string_view presentation = kPresentation,
                       std::string_view drawing = kDrawing) {
  return "<?xml version=\"1.0\"?><p:sld xmlns:p=\"" + std::string(presentation) + "\" xmlns:a=\"" +
         std::string(drawing) + "\"><p:cSld><p:spTree>" + std::string(tree) + "</p:spTree></p:cSld></p:sld>";
}

std::string shape(std::string_view id, std::string_view body = "") {
  return "<p:sp><p:nvSpPr><p:cNvPr id=\"" + std::string(id) + "\" name=\"S" + std::string(id) +
         "\"/></p:nvSpPr>" + std::string(body) + "</p:sp>";
}

// One line per object: kind, id, parent, text, and which tags were found.
std::string describe(const std::vector<SlideObject>& objects) {
  std::string out;
  for (const SlideObject& o : objects) {
    out += o.kind + " " + o.id + " <" + o.parent_id.value_or("-") + "> [" + o.text + "]";
    if (o.xfrm) out += " xfrm";
    if (o.off) out += " off";
    if (o.ext) out += " ext";
    if (o.src_rect) out += " crop";
    if (o.blip_end) out += " blip";
    out += ";";
  }
  return out;
}

// Folds both outcomes into one string, so a table row needs a single expected value. A walk that
// succeeds without finding objects gives the empty string, which differs from any error because
// those start with "error: ".
std::string walk(const std::string& xml) {
  auto objects = read_slide_objects(xml);
  return objects ? describe(*objects) : "error: " + objects.error();
}

// The elements stand alone, without the sld, cSld and spTree wrappers, so `open` is the full
// depth: nested(2) is <x><x></x></x>. Wrapping them in slide_with would add three levels and shift
// the limit cases.
std::string nested(std::size_t open) {
  std::string xml;
  for (std::size_t i = 0; i < open; ++i) xml += "<x>";
  for (std::size_t i = 0; i < open; ++i) xml += "</x>";
  return xml;
}

std::string many_shapes(std::size_t count) {
  std::string tree;
  for (std::size_t i = 1; i <= count; ++i) tree += "<p:sp><p:nvSpPr><p:cNvPr id=\"" + std::to_string(i) + "\"/></p:nvSpPr></p:sp>";
  return slide_with(tree);
}

// The marker must occur in the XML: find otherwise returns npos, and substr then keeps the whole
// string uncut.
std::string cut_before(const std::string& xml, std::string_view marker) { return xml.substr(0, xml.find(marker)); }

// A slide padded with a comment to exactly `size` bytes.
std::string slide_of_size(std::size_t size) {
  std::string xml = slide_with(shape("1"));
  const std::string open = "<!--", close = "-->";
  // The size must be at least that of the one-shape slide plus 7 for the comment marks, or the
  // unsigned subtraction wraps. The comment follows the root's end tag, which XML allows, and its
  // filler holds no "--", which XML forbids inside comments.
  xml += open + std::string(size - xml.size() - open.size() - close.size(), 'c') + close;
  return xml;
}

TEST(SlideWalk, ReadsObjectsAndRefusesWhatItCannotReadSafely) {
  const std::string geometry =
      "<p:spPr><a:xfrm rot=\"5400000\"><a:off x=\"12700\" y=\"-25400\"/><a:ext cx=\"914400\" cy=\"1\"/></a:xfrm>"
      "</p:spPr>";
  // The word "ignored" is in a paragraph but outside a:t, so it must not reach the text. The
  // entity is decoded and the two paragraphs are joined by a newline, which gives "A & \nB".
  const std::string text = "<p:txBody><a:p><a:r><a:t>A &amp; </a:t></a:r>ignored</a:p><a:p><a:r><a:t>B</a:t>"
                           "</a:r></a:p></p:txBody>";
  // The group has its own id and transform besides its two members. Members are expected first,
  // each with parent 9, because the group is listed after the objects inside it.
  const std::string group = "<p:grpSp><p:nvGrpSpPr><p:cNvPr id=\"9\" name=\"G\"/></p:nvGrpSpPr><p:grpSpPr>"
                            "<a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"1\" cy=\"1\"/></a:xfrm></p:grpSpPr>" +
                            shape("10") + shape("11") + "</p:grpSp>";
  // The xfrm here is a direct child of p:pic instead of p:spPr, so neither it nor its off may be
  // reported. Only the crop and the blip are.
  const std::string picture =
      "<p:pic><p:nvPicPr><p:cNvPr id=\"5\" name=\"P\"/></p:nvPicPr><p:blipFill><a:blip r:embed=\"rId2\" "
      "xmlns:r=\"urn:r\"></a:blip><a:srcRect l=\"10000\"/></p:blipFill><a:xfrm><a:off x=\"1\" y=\"1\"/></a:xfrm>"
      "</p:pic>";
  // A graphic frame carries its transform as p:xfrm, in the presentation namespace, while off and
  // ext remain drawing elements.
  const std::string frame = "<p:graphicFrame><p:nvGraphicFramePr><p:cNvPr id=\"7\"/></p:nvGraphicFramePr><p:xfrm>"
                            "<a:off x=\"1\" y=\"2\"/><a:ext cx=\"3\" cy=\"4\"/></p:xfrm></p:graphicFrame>";
  const std::string default_namespace =
      std::string("<sld xmlns=\"") + kPresentation + "\" xmlns:d=\"" + kDrawing + "\"><cSld><spTree><sp><nvSpPr>"
      "<cNvPr id=\"3\" name=\"S3\"/></nvSpPr><spPr><d:xfrm rot=\"5400000\"><d:off x=\"12700\" y=\"-25400\"/>"
      "<d:ext cx=\"914400\" cy=\"1\"/></d:xfrm></spPr><txBody><d:p><d:r><d:t>A &amp; </d:t></d:r>ignored</d:p><d:p>"
      "<d:r><d:t>B</d:t></d:r></d:p></txBody></sp></spTree></cSld></sld>";
  struct Case {
    std::string name;
    std::string xml;
    std::string expected;
  };
  // Refusals cover the whole slide, not just the faulty object. The doctype row never uses its
  // entity, so the declaration alone is enough, and the cut row ends after a complete shape 1 yet
  // gives an error instead of that shape. Shape 2 sits in mc:Choice, below spTree but not directly
  // in it, and is passed over without an error. Both limits are tested on each side: the exact
  // size and 256 open elements pass, one more of either fails.
  const std::vector<Case> cases = {
      {"transitional", slide_with(shape("3", geometry + text)), "shape 3 <-> [A & \nB] xfrm off ext;"},
      {"strict", slide_with(shape("3", geometry + text), kStrictPresentation, kStrictDrawing),
       "shape 3 <-> [A & \nB] xfrm off ext;"},
      {"default namespace", default_namespace, "shape 3 <-> [A & \nB] xfrm off ext;"},
      {"group after members", slide_with(group), "shape 10 <9> [];shape 11 <9> [];group 9 <-> [] xfrm off ext;"},
      {"picture fill, drawing xfrm under pic", slide_with(picture), "picture 5 <-> [] crop blip;"},
      {"graphic frame transform", slide_with(frame), "graphic_frame 7 <-> [] xfrm off ext;"},
      {"br at the start", slide_with(shape("1", "<p:txBody><a:p><a:br/><a:r><a:t>x</a:t></a:r></a:p></p:txBody>")),
       "shape 1 <-> [\nx];"},
      {"sp outside spTree is not an object",
       slide_with("<mc:AlternateContent xmlns:mc=\"urn:mc\"><mc:Choice>" + shape("2") + "</mc:Choice>"
                  "</mc:AlternateContent>" + shape("4")),
       "shape 4 <-> [];"},
      {"empty sp", slide_with("<p:sp/>"), "error: Empty slide object has no stable identity"},
      {"sp without cNvPr", slide_with("<p:sp></p:sp>"), "error: Slide object has no stable cNvPr id"},
      {"cNvPr without id", slide_with("<p:sp><p:nvSpPr><p:cNvPr name=\"x\"/></p:nvSpPr></p:sp>"),
       "error: Object has no cNvPr id"},
      {"doctype", "<!DOCTYPE sld [<!ENTITY e \"x\">]>" + slide_with(shape("1")),
       "error: DTD declarations are not supported"},
      {"undeclared prefix", slide_with("<q:x/>"), "error: Unbound XML namespace"},
      {"cdata in text", slide_with(shape("1", "<p:txBody><a:p><a:r><a:t><![CDATA[x]]></a:t></a:r></a:p></p:txBody>")),
       "error: CDATA text in slide objects is not supported"},
      {"unknown entity in text", slide_with(shape("1", "<p:txBody><a:p><a:r><a:t>&nbsp;</a:t></a:r></a:p></p:txBody>")),
       "error: unknown entity &nbsp;"},
      {"mismatched end tag", slide_with("<p:sp></p:pic>"), "error: Invalid slide XML: expected </p:sp>, found </p:pic>"},
      {"cut short", cut_before(slide_with(shape("1")), "</p:spTree>"), "error: Incomplete slide XML"},
      {"exactly 32 MiB", slide_of_size(kSlideXmlByteLimit), "shape 1 <-> [];"},
      {"one byte more", slide_of_size(kSlideXmlByteLimit + 1), "error: Slide XML exceeds 32 MiB"},
      {"256 open elements", nested(256), ""},
      {"257 open elements", nested(257), "error: Slide XML nesting exceeds 256 levels"},
  };
  for (const Case& c : cases) {
    // The trace names the row, since a failed comparison prints the walk's result but not the XML
    // that led to it.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(walk(c.xml), c.expected);
  }
}

TEST(SlideWalk, CountsAtMostTenThousandObjects) {
  auto full = read_slide_objects(many_shapes(kSlideObjectLimit));
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->size(), kSlideObjectLimit);
  // One object over the limit fails the slide instead of shortening the list. The message spells
  // out 10000, so a change to kSlideObjectLimit has to change this string too.
  EXPECT_EQ(read_slide_objects(many_shapes(kSlideObjectLimit + 1)).error(), "Slide has over 10000 objects");
}

// Offsets count bytes in the very string that was walked, with the end exclusive, so substr on the
// same XML must give back the tags. The blip is bound to the strict URI under its own prefix while
// the rest of the slide is transitional, which shows whose vocabulary is recorded.
TEST(SlideWalk, RecordsTheSpansAndVocabularyAnEditNeeds) {
  const std::string xml = slide_with(
      "<p:pic><p:nvPicPr><p:cNvPr id=\"5\" descr=\"a &lt; b\"/></p:nvPicPr><p:blipFill><x:blip xmlns:x=\"" +
      std::string(kStrictDrawing) + "\"/></p:blipFill><p:spPr><a:xfrm><a:off x=\"1\" y=\"2\"/></a:xfrm></p:spPr></p:pic>");
  auto objects = read_slide_objects(xml);
  ASSERT_TRUE(objects) << objects.error();
  ASSERT_EQ(objects->size(), 1u);
  const SlideObject& picture = objects->front();
  EXPECT_EQ(picture.descr, "a < b");
  // The lines below dereference these optionals, so the test has to stop here if one is empty.
  ASSERT_TRUE(picture.off && picture.cnvpr && picture.blip_end);
  EXPECT_EQ(xml.substr(picture.off->start, picture.off->end - picture.off->start), "<a:off x=\"1\" y=\"2\"/>");
  EXPECT_EQ(xml.substr(picture.cnvpr->start, 6), "<p:cNv");
  // The blip is self-closing, so its end is the offset right behind "/>", where the next tag of
  // blipFill starts.
  EXPECT_EQ(xml.substr(*picture.blip_end, 13), "</p:blipFill>");
  EXPECT_EQ(picture.blip_prefix, "x:");
  // The namespace is that of the blip; the transitional a:xfrm read after it does not replace it.
  EXPECT_EQ(picture.drawing_namespace, kStrictDrawing);
  EXPECT_FALSE(picture.ext);
}

TEST(SlidePartNumber, NamesOnlySlideParts) {
  struct Case {
    const char* part;
    std::optional<std::uint64_t> number;
  };
  // One plus sign and leading zeros are accepted, so different names can share a number:
  // slide007.xml gives 7, as slide7.xml would. The largest 64-bit value passes and the next one
  // gives no number instead of wrapping to 0. In the doubled name, taking the prefix and suffix
  // off once leaves "ppt/slides/slide4.xml", which is no number; taking them off repeatedly would
  // wrongly give 4. Matching is case-sensitive and allows no leading slash.
  const std::vector<Case> cases = {
      {"ppt/slides/slide9.xml", 9},
      {"ppt/slides/slide10.xml", 10},
      {"ppt/slides/slide+3.xml", 3},
      {"ppt/slides/slide007.xml", 7},
      {"ppt/slides/slide18446744073709551615.xml", std::numeric_limits<std::uint64_t>::max()},
      {"ppt/slides/slide18446744073709551616.xml", std::nullopt},
      {"ppt/slides/slideppt/slides/slide4.xml.xml", std::nullopt},
      {"ppt/slides/slide.xml", std::nullopt},
      {"ppt/slides/slides.xml", std::nullopt},
      {"ppt/slides/slideNotes.xml", std::nullopt},
      {"ppt/slides/slide-1.xml", std::nullopt},
      {"ppt/slides/slide++1.xml", std::nullopt},
      {"/ppt/slides/slide1.xml", std::nullopt},
      {"PPT/slides/slide1.xml", std::nullopt},
      {"ppt/slideLayouts/slideLayout1.xml", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(slide_part_number(c.part), c.number) << c.part;
}

}  // namespace
}  // namespace tarvo::documents
