// The walk keeps only the stack of open elements, the objects still open
// and the finished list; attributes are read for the five tags that matter
// (cNvPr, the transform, its offset and extent, the crop rectangle), so
// memory is bounded by the text limit, the nesting limit and the object
// limit.

#include "documents/presentation/package/slide_walk.hpp"

#include "common/text/ascii.hpp"
#include "common/text/decimal.hpp"
#include "common/text/unicode.hpp"
#include "common/xml_pull.hpp"

#include <array>
#include <filesystem>
#include <utility>

namespace tarvo::documents {
namespace {

// Elements are compared by this class and their local name, so the prefix a file chooses has no
// influence.
enum class Vocabulary { kPresentation, kDrawing, kOther };

// Each vocabulary has two URIs, for the transitional and the strict form of Office Open XML; both
// are treated alike.
constexpr std::array<std::string_view, 2> kPresentationUris = {
    "http://schemas.openxmlformats.org/presentationml/2006/main", "http://purl.oclc.org/ooxml/presentationml/main"};
constexpr std::array<std::string_view, 2> kDrawingUris = {"http://schemas.openxmlformats.org/drawingml/2006/main",
                                                          "http://purl.oclc.org/ooxml/drawingml/main"};

constexpr std::string_view kSlidePrefix = "ppt/slides/slide";
constexpr std::string_view kSlideSuffix = ".xml";

Vocabulary vocabulary_of(std::string_view uri) {
  for (std::string_view known : kPresentationUris) {
    if (uri == known) return Vocabulary::kPresentation;
  }
  for (std::string_view known : kDrawingUris) {
    if (uri == known) return Vocabulary::kDrawing;
  }
  return Vocabulary::kOther;
}

// The kind of object a presentation element starts, or none.
std::optional<std::string_view> object_kind(std::string_view local) {
  // The caller has already checked the namespace and the parent. An element that gets no kind here
  // starts no object, and its content counts towards whichever object is open around it.
  if (local == "sp") return "shape";
  if (local == "pic") return "picture";
  if (local == "cxnSp") return "connector";
  if (local == "grpSp") return "group";
  if (local == "graphicFrame") return "graphic_frame";
  return std::nullopt;
}

// `local` is a view, not a copy, so the text it points into must stay alive for the whole walk.
struct OpenElement {
  Vocabulary vocabulary;
  std::string_view local;

  bool is(Vocabulary v, std::string_view name) const { return vocabulary == v && local == name; }
};

using Failure = tl::unexpected<std::string>;

// Keeps the tag's byte span beside its decoded attributes, since an edit needs both. A repeated
// name is noticed by emplace refusing the key and fails the slide, rather than leaving it open
// which value counts.
tl::expected<TagAttributes, std::string> read_tag_attributes(const common::XmlToken& token) {
  auto attributes = common::parse_xml_attributes(token.body);
  if (!attributes) return Failure(attributes.error().message);
  TagAttributes tag{token.offset, token.end, {}};
  for (const common::XmlAttribute& attribute : *attributes) {
    if (!common::is_valid_utf8(attribute.name)) return Failure("Invalid XML attribute");
    auto value = common::decode_xml_entities(attribute.raw_value);
    if (!value) return Failure(value.error().message);
    if (!tag.attributes.emplace(std::string(attribute.name), std::move(*value)).second) {
      return Failure("duplicate attribute " + std::string(attribute.name));
    }
  }
  return tag;
}

// Two stacks run in step: `elements_` holds every open element, `open_objects_` the objects among
// them. An object records the element count from before its own push, so it is complete when a pop
// brings the count back to that number. One instance serves one run, because the finished list is
// moved out at the end.
class SlideWalk {
 public:
  tl::expected<std::vector<SlideObject>, std::string> run(std::string_view slide);

 private:
  tl::expected<void, std::string> on_start(const common::XmlToken& token, bool empty);
  tl::expected<void, std::string> on_object_tag(const common::XmlToken& token, Vocabulary vocabulary,
                                                std::string_view local, bool empty);
  tl::expected<void, std::string> on_end(const common::XmlToken& token);
  tl::expected<void, std::string> on_text(const common::XmlToken& token);

  std::vector<OpenElement> elements_;
  std::vector<SlideObject> open_objects_;
  std::vector<SlideObject> finished_;
  // True between the start and end of a drawing text element; other character data, such as
  // indentation between tags, is ignored.
  bool capturing_ = false;
};

tl::expected<void, std::string> SlideWalk::on_start(const common::XmlToken& token, bool empty) {
  if (!token.namespace_bound) return Failure("Unbound XML namespace");
  const std::string_view local = common::xml_local_name(token.name);
  if (!common::is_valid_utf8(local)) return Failure("Invalid XML name");
  const Vocabulary vocabulary = vocabulary_of(token.namespace_uri);
  bool started = false;
  // Objects are direct children of the shape tree or of a group. A picture nested elsewhere, for
  // instance inside a graphic frame's embedded object, therefore stays part of the object around
  // it.
  if (vocabulary == Vocabulary::kPresentation && !elements_.empty() &&
      (elements_.back().is(Vocabulary::kPresentation, "spTree") ||
       elements_.back().is(Vocabulary::kPresentation, "grpSp"))) {
    if (auto kind = object_kind(local)) {
      SlideObject object;
      object.kind = std::string(*kind);
      // With sld, cSld and spTree open, a shape gets depth 3. The parent's id is copied at this
      // moment, so it relies on the group's own cNvPr coming before its children.
      object.depth = elements_.size();
      if (!open_objects_.empty()) object.parent_id = open_objects_.back().id;
      open_objects_.push_back(std::move(object));
      started = true;
    }
  }
  // Runs before the element is pushed, so that the top of `elements_` is the tag's parent and the
  // stack size is its number of ancestors. The depth tests in on_object_tag depend on this order.
  if (!open_objects_.empty()) {
    if (auto applied = on_object_tag(token, vocabulary, local, empty); !applied) return applied;
  }
  if (empty) {
    // An empty tag brings no end tag, so the object would never be closed, and it has no room for
    // a cNvPr.
    if (started) return Failure("Empty slide object has no stable identity");
    return {};
  }
  if (elements_.size() >= kSlideNestingLimit) return Failure("Slide XML nesting exceeds 256 levels");
  elements_.push_back({vocabulary, local});
  return {};
}

tl::expected<void, std::string> SlideWalk::on_object_tag(const common::XmlToken& token, Vocabulary vocabulary,
                                                         std::string_view local, bool empty) {
  // Tags belong to the innermost open object, so a group's member never overwrites the group's own
  // data.
  SlideObject& object = open_objects_.back();
  const std::size_t open = elements_.size();
  const OpenElement* parent = elements_.empty() ? nullptr : &elements_.back();
  // The first cNvPr wins; later ones inside the same object, such as that of an embedded picture,
  // are ignored. A missing id fails here, an empty one when the object closes.
  if (vocabulary == Vocabulary::kPresentation && local == "cNvPr" && !object.cnvpr) {
    auto tag = read_tag_attributes(token);
    if (!tag) return Failure(std::move(tag).error());
    const std::string* id = tag->find("id");
    if (id == nullptr) return Failure("Object has no cNvPr id");
    object.id = *id;
    if (const std::string* name = tag->find("name")) object.name = *name;
    if (const std::string* descr = tag->find("descr")) object.descr = *descr;
    object.cnvpr = std::move(*tag);
  }
  if (local == "xfrm" && !object.xfrm) {
    // A graphic frame carries a presentation xfrm as its direct child, the other kinds a drawing
    // xfrm inside their property element. For a shape at depth 3, the shape and its spPr are open
    // too, so the count must be 5; for a frame at depth 3 it must be 4. Transforms deeper in the
    // content fail the test.
    const bool own = object.kind == "graphic_frame"
                         ? vocabulary == Vocabulary::kPresentation && open == object.depth + 1
                         : vocabulary == Vocabulary::kDrawing && open == object.depth + 2 && parent != nullptr &&
                               parent->is(Vocabulary::kPresentation, object.kind == "group" ? "grpSpPr" : "spPr");
    if (own) {
      auto tag = read_tag_attributes(token);
      if (!tag) return Failure(std::move(tag).error());
      object.xfrm = std::move(*tag);
      object.xfrm_depth = open;
    }
  }
  if (vocabulary != Vocabulary::kDrawing) return {};
  // The parent and depth tests tie the tag to the transform accepted above. They also keep out the
  // `ext` entries of extension lists, which share the local name with the extent.
  if ((local == "off" || local == "ext") && parent != nullptr && parent->local == "xfrm" &&
      parent->vocabulary != Vocabulary::kOther && object.xfrm && object.xfrm_depth &&
      open == *object.xfrm_depth + 1) {
    std::optional<TagAttributes>& slot = local == "off" ? object.off : object.ext;
    if (!slot) {
      auto tag = read_tag_attributes(token);
      if (!tag) return Failure(std::move(tag).error());
      slot = std::move(*tag);
    }
  }
  const bool blip_fill =
      parent != nullptr && parent->is(Vocabulary::kPresentation, "blipFill") && open == object.depth + 2;
  if (blip_fill) {
    // Nothing below a blipFill carries slide text, so this branch returns before the text rules
    // whatever the kind.
    if (object.kind != "picture") return {};
    if (local == "srcRect") {
      auto tag = read_tag_attributes(token);
      if (!tag) return Failure(std::move(tag).error());
      object.src_rect = std::move(*tag);
    } else if (local == "blip") {
      if (!common::is_valid_utf8(token.name)) return Failure("Invalid drawing name");
      const std::size_t colon = token.name.rfind(':');
      object.blip_prefix =
          colon == std::string_view::npos ? std::string() : std::string(token.name.substr(0, colon)) + ":";
      object.drawing_namespace = std::string(token.namespace_uri);
      object.blip_depth = open;
      // An empty blip ends with its own tag. Otherwise on_end sets the position, once the blip's
      // children have passed.
      if (empty) object.blip_end = token.end;
    }
    return {};
  }
  // A paragraph adds a newline only after earlier text, so "A" and "B" give two lines with no
  // blank line ahead of them. A line break always adds one.
  if (local == "p") {
    if (!object.text.empty()) object.text += '\n';
  } else if (local == "br") {
    object.text += '\n';
  } else if (local == "t") {
    // An empty text element has no end tag to switch capturing off again, so it must not switch it
    // on.
    capturing_ = !empty;
  }
  return {};
}

tl::expected<void, std::string> SlideWalk::on_end(const common::XmlToken& token) {
  if (!token.namespace_bound) return Failure("Unbound XML namespace");
  const std::string_view local = common::xml_local_name(token.name);
  if (vocabulary_of(token.namespace_uri) == Vocabulary::kDrawing) {
    if (local == "blip" && !open_objects_.empty()) {
      SlideObject& object = open_objects_.back();
      // The blip is still on the stack here, hence the plus one: a blip that started with 5 open
      // elements ends with 6. This has to happen before the pop below.
      if (object.blip_depth && *object.blip_depth + 1 == elements_.size()) object.blip_end = token.end;
    } else if (local == "t") {
      capturing_ = false;
    }
  }
  // Popping an empty vector is undefined behaviour, so the test must come first.
  if (elements_.empty()) return Failure("Unbalanced slide XML");
  elements_.pop_back();
  // Closing an inner element leaves the count above the object's depth; equality means the
  // object's own element has just ended.
  if (open_objects_.empty() || open_objects_.back().depth != elements_.size()) return {};
  SlideObject object = std::move(open_objects_.back());
  open_objects_.pop_back();
  // Covers both an object without any cNvPr and one whose id is the empty string.
  if (object.id.empty()) return Failure("Slide object has no stable cNvPr id");
  if (finished_.size() >= kSlideObjectLimit) return Failure("Slide has over 10000 objects");
  finished_.push_back(std::move(object));
  return {};
}

tl::expected<void, std::string> SlideWalk::on_text(const common::XmlToken& token) {
  if (!capturing_ || open_objects_.empty()) return {};
  std::string& text = open_objects_.back().text;
  // The reader is set to deliver entity references as separate tokens, so plain text is appended
  // as it is and only references are decoded: "R&amp;D" is collected in three steps as "R&D".
  if (token.kind == common::XmlTokenKind::Text) {
    if (!common::is_valid_utf8(token.body)) return Failure("invalid UTF-8 in slide text");
    text.append(token.body);
    return {};
  }
  auto decoded = common::decode_xml_entities(token.body);
  if (!decoded) return Failure(decoded.error().message);
  text += *decoded;
  return {};
}

tl::expected<std::vector<SlideObject>, std::string> SlideWalk::run(std::string_view slide) {
  // The size is tested before the reader is created, so an oversized slide costs no parsing.
  if (slide.size() > kSlideXmlByteLimit) return Failure("Slide XML exceeds 32 MiB");
  common::XmlPullReader reader(slide, {.entity_references = true, .namespaces = true, .open_elements_at_end = true});
  for (;;) {
    auto token = reader.next();
    if (!token) return Failure("Invalid slide XML: " + token.error().message);
    tl::expected<void, std::string> step;
    switch (token->kind) {
      case common::XmlTokenKind::StartTag: step = on_start(*token, false); break;
      case common::XmlTokenKind::EmptyTag: step = on_start(*token, true); break;
      case common::XmlTokenKind::EndTag: step = on_end(*token); break;
      case common::XmlTokenKind::Text:
      case common::XmlTokenKind::EntityRef: step = on_text(*token); break;
      case common::XmlTokenKind::CData:
        // Skipping it would report incomplete text for the object, so the slide is refused. CDATA
        // outside captured text is ignored.
        if (capturing_) return Failure("CDATA text in slide objects is not supported");
        break;
      case common::XmlTokenKind::DocType: return Failure("DTD declarations are not supported");
      case common::XmlTokenKind::End:
        // Input that stops inside an element reaches this point with entries left on a stack,
        // which is how a cut-off slide is told from a complete one.
        if (!elements_.empty() || !open_objects_.empty()) return Failure("Incomplete slide XML");
        return std::move(finished_);
      case common::XmlTokenKind::Comment:
      // `step` keeps its default, which is success, so the loop goes on to the next token.
      case common::XmlTokenKind::Declaration: break;
    }
    if (!step) return Failure(std::move(step).error());
  }
}

}  // namespace

tl::expected<std::vector<SlideObject>, std::string> read_slide_objects(std::string_view slide) {
  return SlideWalk().run(slide);
}

std::optional<std::uint64_t> slide_part_number(std::string_view part_name) {
  // The length test ensures that the two removals below cannot take more than the name holds.
  // "ppt/slides/slide12.xml" leaves "12" for the decimal parser.
  if (!part_name.starts_with(kSlidePrefix) || !part_name.ends_with(kSlideSuffix) ||
      part_name.size() < kSlidePrefix.size() + kSlideSuffix.size()) {
    return std::nullopt;
  }
  part_name.remove_prefix(kSlidePrefix.size());
  part_name.remove_suffix(kSlideSuffix.size());
  return common::parse_unsigned_decimal<std::uint64_t>(part_name);
}

bool has_pptx_extension(std::string_view path) {
  const std::string extension = std::filesystem::path(path).extension().string();
  // Five characters are the dot and four letters. The length is tested first because substr(1)
  // throws on an empty extension.
  return extension.size() == 5 && common::ascii_lower(std::string_view(extension).substr(1)) == "pptx";
}

}  // namespace tarvo::documents
