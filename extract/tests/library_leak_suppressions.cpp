// Pango keeps fontconfig patterns of the fonts it laid the corpus's cairo
// PDF out with in caches that it lets go of without freeing; the leak
// checker would report them at every exit of the test program. Freeing
// them by hand (cairo's and fontconfig's debug resets) requires that no
// font is alive anywhere, which pango's own threads do not promise.

extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
