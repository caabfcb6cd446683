#pragma once

// GTK, GLib, fontconfig, D-Bus and WebKit keep process-lifetime allocations
// that they never free; the leak checker would report them at every exit of
// a test program that opens a toolkit shell. Such a program returns this
// from its __lsan_default_suppressions().

namespace tarvo::testing {

inline constexpr const char* kGtkLeakSuppressions =
    "leak:libgtk-3.so\n"
    "leak:libgdk-3.so\n"
    "leak:libglib-2.0.so\n"
    "leak:libgobject-2.0.so\n"
    "leak:libgio-2.0.so\n"
    "leak:libfontconfig.so\n"
    "leak:libwebkit2gtk-4.1.so\n"
    "leak:libjavascriptcoregtk-4.1.so\n"
    "leak:libayatana-appindicator3.so\n"
    "leak:libdbusmenu-glib.so\n"
    "leak:libdbusmenu-gtk3.so\n"
    "leak:libdbus-1.so\n"
    "leak:libcairo.so\n"
    "leak:libpango-1.0.so\n"
    "leak:libpangoft2-1.0.so\n"
    "leak:libX11.so\n"
    "leak:libatk-bridge-2.0.so\n"
    "leak:libgdk_pixbuf-2.0.so\n";

}  // namespace tarvo::testing
