// The union of every installed font's character set, asked of fontconfig
// once: a question per character then costs a lookup, not a font search.

#include "documents/verification/font_coverage.hpp"

#include <fontconfig/fontconfig.h>

#include <memory>

namespace tarvo::documents {
namespace {

struct CharSetDeleter {
  void operator()(FcCharSet* set) const { FcCharSetDestroy(set); }
};

std::unique_ptr<FcCharSet, CharSetDeleter> installed_characters() {
  std::unique_ptr<FcCharSet, CharSetDeleter> all(FcCharSetCreate());
  FcPattern* pattern = FcPatternCreate();
  FcObjectSet* objects = FcObjectSetBuild(FC_CHARSET, nullptr);
  FcFontSet* fonts = FcFontList(nullptr, pattern, objects);
  if (fonts != nullptr) {
    for (int i = 0; i < fonts->nfont; ++i) {
      FcCharSet* set = nullptr;
      if (FcPatternGetCharSet(fonts->fonts[i], FC_CHARSET, 0, &set) == FcResultMatch) FcCharSetMerge(all.get(), set, nullptr);
    }
    FcFontSetDestroy(fonts);
  }
  FcObjectSetDestroy(objects);
  FcPatternDestroy(pattern);
  return all;
}

}  // namespace

bool some_font_draws(char32_t c) {
  static const std::unique_ptr<FcCharSet, CharSetDeleter> characters = installed_characters();
  return FcCharSetHasChar(characters.get(), c) == FcTrue;
}

}  // namespace tarvo::documents
