/*
 * Pins the built-in desktop configuration: identity, content policy, updater settings and the
 * three window definitions. The tests build their context through empty_context(), which holds no
 * web files, so settings are checked apart from assets. The last test turns such a context into
 * shell options and compares them with the context's definitions and with window_configs(), so a
 * field lost on the way shows up as a mismatch. Expected values are mostly written out as
 * literals, so a deliberate change of a setting has to be made here too.
 */
#include "desktop/shell/shell_context.hpp"

#include "desktop/update/update_urls.hpp"
#include "desktop/update/updater.hpp"
#include "desktop/windows/windows.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvo::desktop {
namespace {

// No files and no script hashes: enough for everything in the configuration, and it makes any
// request for a page fail in a known way.
ShellContext empty_context() { return build_shell_context(EmbeddedFiles({}, {})); }

TEST(ShellContext, IdentityAndSettings) {
  const ShellContext context = empty_context();
  const ShellConfig& config = context.config;
  EXPECT_EQ(config.product_name, "Tarvo");
  EXPECT_EQ(config.version, "0.1.13");
  EXPECT_EQ(config.identifier, "com.tarvo.desktop");
  // The serialized form carries the trailing slash of the root path.
  EXPECT_EQ(config.development_url.serialize(), "http://127.0.0.1:1420/");
  EXPECT_EQ(config.frontend_dist, "../dist");
  EXPECT_EQ(config.bundle_icons,
            (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.png",
                                      "icons/icon.icns", "icons/icon.ico"}));

  const PackageIdentity& package = context.package;
  EXPECT_EQ(package.name, "Tarvo");
  // The package holds the version as parsed parts, unlike the plain string in the configuration,
  // so both the printed form and a single part are checked.
  EXPECT_EQ(to_string(package.version), "0.1.13");
  EXPECT_EQ(package.version.patch, 13u);
  EXPECT_TRUE(package.version.pre_release.empty() && package.version.build.empty());
  EXPECT_EQ(package.authors, "Tarvo");
  EXPECT_EQ(package.package_name, "tarvo-desktop");
  EXPECT_FALSE(package.description.empty());
}

// The script directive is added when a page is answered, from the script hashes. By the Content
// Security Policy standard a repeated directive is ignored after its first occurrence, so a
// script-src already standing here would make an appended one useless.
TEST(ShellContext, PolicyHasFourDirectivesAndNoScriptDirective) {
  EXPECT_EQ(empty_context().config.content_security_policy,
            "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: asset:; "
            "connect-src 'self' ipc:");
}

// The plugin settings carry the same feed and key the updater checks with.
TEST(ShellContext, UpdaterSettingsInTheirOrder) {
  const ShellContext context = empty_context();
  // Stops the test if another plugin section appears, so a new one has to be accounted for here.
  ASSERT_EQ(context.config.plugins.size(), 1u);
  const auto* updater = context.plugin_settings("updater");
  ASSERT_NE(updater, nullptr);
  // Asking for a plugin that has no settings gives null, so callers must test the pointer.
  EXPECT_EQ(context.plugin_settings("dialog"), nullptr);
  // Comparing the dumped text makes key order count: ordered_json prints keys as inserted, so
  // swapping "endpoints" and "pubkey" would fail. The inner braces around the single address make
  // a list of one.
  EXPECT_EQ(updater->dump(),
            nlohmann::ordered_json(
                {
                    {"endpoints", {"https://" + std::string(update_host()) + "/updates/windows/latest.json"}},
                    {"pubkey", builtin_updater_config().pubkey},
                    {"requireSignedVersion", true},
                    {"windows", {{"installMode", "passive"}}},
                })
                .dump());
  EXPECT_EQ(updater->at("endpoints").at(0), builtin_updater_config().endpoint);
}

TEST(ShellContext, ThreeHiddenWindowsMadeAtStart) {
  // Copies the list, because the context it comes from is a temporary that is gone after this
  // statement.
  const auto windows = empty_context().config.windows;
  ASSERT_EQ(windows.size(), 3u);
  // The rows below are filled by position, so these fields and the row values must keep the same
  // order. Swapping two of the bool fields would still compile and check the wrong property.
  struct Expected {
    const char* label;
    const char* url;
    const char* title;
    double width, height;
    // An empty value means the window has no minimum size, as for the spotlight.
    std::optional<double> min_width, min_height;
    bool center, resizable, decorations, transparent, shadow, always_on_top, skip_taskbar, focus, focusable,
        all_workspaces, content_protected, load_when_shown;
  };
  // The windows differ where it matters for use: the spotlight is the one that is centred and that
  // does not put off loading until shown, and cua-pip is the one that cannot take focus and is
  // protected from capture.
  const Expected expected[] = {
      {"main", "index.html", "Tarvo", 1100, 720, 840, 540, false, true, true, false, true, false, false, true, true, false,
       false, true},
      {"spotlight", "index.html?window=spotlight", "Tarvo Spotlight", 720, 760, std::nullopt, std::nullopt, true, false,
       false, true, false, true, true, false, true, false, false, false},
      {"cua-pip", "index.html?window=cua-pip", "Tarvo Activity", 390, 480, 340, 360, false, true, false, true, false,
       true, true, false, false, true, true, true},
  };
  for (size_t i = 0; i < 3; ++i) {
    const WindowDefinition& w = windows[i];
    const Expected& e = expected[i];
    SCOPED_TRACE(e.label);
    EXPECT_EQ(w.label, e.label);
    EXPECT_EQ(w.url, e.url);
    EXPECT_EQ(w.title, e.title);
    EXPECT_EQ(w.width, e.width);
    EXPECT_EQ(w.height, e.height);
    EXPECT_EQ(w.min_width, e.min_width);
    EXPECT_EQ(w.min_height, e.min_height);
    // None of the three definitions sets a maximum size or a starting position.
    EXPECT_FALSE(w.max_width || w.max_height || w.x || w.y);
    // Created at start yet not visible: the window exists and can be shown later without being
    // made first.
    EXPECT_TRUE(w.create);
    EXPECT_FALSE(w.visible);
    EXPECT_EQ(w.center, e.center);
    EXPECT_EQ(w.resizable, e.resizable);
    EXPECT_EQ(w.decorations, e.decorations);
    EXPECT_EQ(w.transparent, e.transparent);
    EXPECT_EQ(w.shadow, e.shadow);
    EXPECT_EQ(w.always_on_top, e.always_on_top);
    EXPECT_EQ(w.skip_taskbar, e.skip_taskbar);
    EXPECT_EQ(w.focus, e.focus);
    EXPECT_EQ(w.focusable, e.focusable);
    EXPECT_EQ(w.visible_on_all_workspaces, e.all_workspaces);
    EXPECT_EQ(w.content_protected, e.content_protected);
    EXPECT_EQ(w.load_when_shown, e.load_when_shown);
    // These four hold for every window, so they are checked here and have no column in the table.
    EXPECT_TRUE(w.maximizable && w.minimizable && w.closable && w.drag_drop_enabled);
  }
}

// What the shell is made from follows the definitions field by field.
TEST(ShellContext, WebShellOptionsFollowTheContext) {
  const ShellContext context = empty_context();
  const platform::WebShellOptions options = web_shell_options(context);
  EXPECT_EQ(options.product_name, "Tarvo");
  EXPECT_EQ(options.version, "0.1.13");
  EXPECT_EQ(options.identifier, "com.tarvo.desktop");
  // The plain window list is a second route to the same definitions, so labels are compared with
  // both to catch a different order.
  const auto configs = window_configs();
  ASSERT_EQ(options.windows.size(), configs.size());
  for (size_t i = 0; i < configs.size(); ++i) {
    const auto& a = options.windows[i];
    const auto& d = context.config.windows[i];
    SCOPED_TRACE(d.label);
    EXPECT_EQ(a.label, configs[i].label);
    EXPECT_EQ(a.label, d.label);
    EXPECT_EQ(a.url, d.url);
    EXPECT_EQ(a.title, d.title);
    EXPECT_EQ(a.width, d.width);
    EXPECT_EQ(a.height, d.height);
    EXPECT_EQ(a.min_width, d.min_width);
    EXPECT_EQ(a.min_height, d.min_height);
    EXPECT_EQ(a.center, d.center);
    EXPECT_EQ(a.decorations, d.decorations);
    EXPECT_EQ(a.resizable, d.resizable);
    EXPECT_EQ(a.transparent, d.transparent);
    EXPECT_EQ(a.always_on_top, d.always_on_top);
    EXPECT_EQ(a.visible_on_all_workspaces, d.visible_on_all_workspaces);
    EXPECT_EQ(a.content_protected, d.content_protected);
    EXPECT_EQ(a.skip_taskbar, d.skip_taskbar);
    EXPECT_EQ(a.shadow, d.shadow);
    EXPECT_EQ(a.focusable, d.focusable);
    EXPECT_EQ(a.focus, d.focus);
    EXPECT_EQ(a.visible, d.visible);
    EXPECT_EQ(a.load_when_shown, d.load_when_shown);
  }
  // The permission depends on the command together with the calling window's label: the spotlight
  // may hide itself, while the main window may not set a size.
  EXPECT_TRUE(options.allow_shell_command("plugin:window|hide", "spotlight"));
  EXPECT_FALSE(options.allow_shell_command("plugin:window|set_size", "main"));
  // Even the entry page is missing from an empty table, so a 404 shows that serve() answers from
  // the context's own files.
  EXPECT_EQ(options.serve("/index.html").status, 404);  // this context has no files
}

}  // namespace
}  // namespace tarvo::desktop
