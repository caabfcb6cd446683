// Content is read with the document's own content reader, as the image
// tools read it (pdf_assets/pdf_page_images.cpp), and forms are followed
// to a fixed depth, each once on a path, so a form that draws itself ends.

#include "documents/verification/pdf_output_reading.hpp"

#include "extract/pdf/pdf_content.hpp"

#include <qpdf/Pl_Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <memory>
#include <string_view>

namespace tarvo::documents {
namespace {

// With twelve forms already open on the path, a further nested form is skipped without a finding.
constexpr int kMaxFormDepth = 12;

std::string without_slash(std::string name) { return name.starts_with("/") ? name.substr(1) : name; }

// The three keys stand for different font program formats; one of them is enough.
bool has_font_file(QPDFObjectHandle descriptor) {
  if (!descriptor.isDictionary()) return false;
  return descriptor.hasKey("/FontFile") || descriptor.hasKey("/FontFile2") || descriptor.hasKey("/FontFile3");
}

// A Type 3 font draws its glyphs with its own procedures; a composite
// font's program lies with its descendant.
bool is_embedded(QPDFObjectHandle font) {
  QPDFObjectHandle subtype = font.getKey("/Subtype");
  if (subtype.isName() && subtype.getName() == "/Type3") return true;
  if (subtype.isName() && subtype.getName() == "/Type0") {
    QPDFObjectHandle descendants = font.getKey("/DescendantFonts");
    // A composite font without descendants counts as not embedded.
    if (!descendants.isArray() || descendants.getArrayNItems() == 0) return false;
    QPDFObjectHandle descendant = descendants.getArrayItem(0);
    return descendant.isDictionary() && has_font_file(descendant.getKey("/FontDescriptor"));
  }
  // A simple font without a descriptor, as the standard Helvetica may be written, ends here as not
  // embedded.
  return has_font_file(font.getKey("/FontDescriptor"));
}

// Made anew for each page. `page` and `pictures` refer into the caller's result, so font names are
// gathered per page while the picture count runs on over the document.
struct PageWalk {
  QPDF& reader;
  PdfPageReading& page;
  std::size_t& pictures;
  std::vector<QPDFObjGen> forms;  // the forms on the path to this content

  // Calls itself through draw for nested forms. `last_name` is local, so a form's content cannot
  // disturb the operand its caller is holding.
  void walk(std::string_view content, QPDFObjectHandle resources) {
    QPDFObjectHandle fonts = resources.isDictionary() ? resources.getKey("/Font") : QPDFObjectHandle::newNull();
    QPDFObjectHandle objects =
        resources.isDictionary() ? resources.getKey("/XObject") : QPDFObjectHandle::newNull();
    std::string last_name;
    (void)extract::read_content_objects(content, reader, [&](QPDFObjectHandle object) {
      if (object.isOperator()) {
        const std::string op = object.getOperatorValue();
        // The operator alone sets this, even when its string is empty.
        if (op == "Tj" || op == "TJ" || op == "'" || op == "\"") page.shows_text = true;
        // The font is judged when it is selected, whether or not text follows.
        if (op == "Tf" && !last_name.empty()) font(fonts, last_name);
        if (op == "Do" && !last_name.empty()) draw(objects, last_name, resources);
      }
      // Operands come before their operator. In "/F1 12 Tf" the name is stored, the number leaves
      // it in place and Tf reads it. Anything else, operators included, clears it, so a name from
      // one operator never reaches the next.
      if (object.isName()) {
        last_name = object.getName();
      } else if (!object.isNumber()) {
        last_name.clear();
      }
      return true;
    });
  }

  void font(QPDFObjectHandle fonts, const std::string& name) {
    QPDFObjectHandle font = fonts.isDictionary() ? fonts.getKey(name) : QPDFObjectHandle::newNull();
    const std::string shown = without_slash(name);
    if (!font.isDictionary()) {
      if (std::find(page.missing_fonts.begin(), page.missing_fonts.end(), shown) == page.missing_fonts.end())
        page.missing_fonts.push_back(shown);
      return;
    }
    if (is_embedded(font)) return;
    QPDFObjectHandle base = font.getKey("/BaseFont");
    // Without a base font name the resource name is reported instead.
    const std::string named = base.isName() ? without_slash(base.getName()) : shown;
    if (std::find(page.unembedded_fonts.begin(), page.unembedded_fonts.end(), named) == page.unembedded_fonts.end())
      page.unembedded_fonts.push_back(named);
  }

  void draw(QPDFObjectHandle objects, const std::string& name, QPDFObjectHandle resources) {
    QPDFObjectHandle drawn = objects.isDictionary() ? objects.getKey(name) : QPDFObjectHandle::newNull();
    // An object the resources lack is passed over in silence, unlike a missing font.
    if (!drawn.isStream()) return;
    QPDFObjectHandle subtype = drawn.getDict().getKey("/Subtype");
    if (!subtype.isName()) return;
    if (subtype.getName() == "/Image") {
      ++pictures;
      return;
    }
    if (subtype.getName() != "/Form" || static_cast<int>(forms.size()) >= kMaxFormDepth) return;
    // Only forms still open are refused. One drawn twice in a row is walked twice, and its
    // pictures count twice.
    if (std::find(forms.begin(), forms.end(), drawn.getObjGen()) != forms.end()) return;
    // Data qpdf cannot decode throws, which ends the whole reading in read_pdf_output.
    const std::shared_ptr<Buffer> bytes = drawn.getStreamData(qpdf_dl_generalized);
    // a form without resources of its own takes its page's
    QPDFObjectHandle own = drawn.getDict().getKey("/Resources");
    // Pushed before the walk and popped after it, so the list holds exactly the open path. The
    // fallback passed down is the resources of the content that draws the form, which may itself
    // be a form.
    forms.push_back(drawn.getObjGen());
    walk(std::string_view(reinterpret_cast<const char*>(bytes->getBuffer()), bytes->getSize()),
         own.isDictionary() ? own : resources);
    forms.pop_back();
  }
};

}  // namespace

tl::expected<PdfReading, std::string> read_pdf_output(const std::filesystem::path& pdf) {
  PdfReading reading;
  try {
    QPDF reader;
    reader.setSuppressWarnings(true);
    reader.processFile(pdf.c_str());
    for (QPDFObjectHandle object : reader.getAllPages()) {
      QPDFPageObjectHelper page(object);
      Pl_Buffer content("page content");
      // A page's content may be split over several streams; this joins them, so an operator and
      // its operands are read together.
      page.pipeContents(&content);
      const std::shared_ptr<Buffer> bytes = content.getBufferSharedPointer();
      // The reference holds for this turn of the loop only, since adding the next page may move
      // the vector's elements.
      PdfPageReading& read = reading.pages.emplace_back();
      PageWalk walk{reader, read, reading.pictures, {}};
      // getAttribute also finds resources inherited from the page tree, which a plain key lookup
      // on the page would miss.
      walk.walk(std::string_view(reinterpret_cast<const char*>(bytes->getBuffer()), bytes->getSize()),
                page.getAttribute("/Resources", false));
    }
  } catch (const std::exception& error) {
    return tl::unexpected(std::string(error.what()));
  }
  return reading;
}

}  // namespace tarvo::documents
