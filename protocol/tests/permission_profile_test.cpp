// Permission profiles in every accepted form, the one refusal text, and the
// written forms that read back equal.

#include "protocol/permission_profile_reader.hpp"
#include "protocol/permission_profile_writer.hpp"

#include <gtest/gtest.h>

namespace tarvo::protocol {
namespace {

// Reads in two stages, JSON text to tree and tree to profile, and reduces the error of either
// stage to its message so that tests can compare plain strings. A JSON failure keeps the parser's
// own message, which tells it apart from a refusal by the profile reader.
tl::expected<TaggedPermissionProfile, std::string> read(std::string_view text) {
  auto tree = common::parse_json_tree(text);
  if (!tree) return tl::unexpected(tree.error().message());
  auto profile = read_permission_profile(*tree);
  if (!profile) return tl::unexpected(profile.error().message());
  return *profile;
}

TEST(PermissionProfile, RefusesWithTheUntaggedText) {
  // Several rows are one step away from an accepted form. A scan depth of 0 is refused where 3 and
  // null are taken, "Read" fails because access names are case-sensitive, and an unknown special
  // kind needs its "path". The tagged form needs a "type" inside "file_system" and a "network";
  // the untagged form takes "network" as an object, not a string, and cannot mix "entries" with
  // "read".
  const char* refused[] = {
      R"({"type":"managed","type":"managed","file_system":{"type":"unrestricted"},"network":"enabled"})",
      R"({"type":"managed","file_system":{"type":"restricted","entries":[{"path":{"type":"path","path":"/a","path":"/b"},"access":"read"}]},"network":"enabled"})",
      R"({"type":"managed","file_system":{"type":"restricted","entries":[],"glob_scan_max_depth":0},"network":"enabled"})",
      R"({"type":"managed","file_system":{"type":"restricted","entries":[]}})",
      R"({"type":"managed","network":"enabled"})",
      R"({"file_system":{"entries":[]},"network":"enabled"})",
      R"({"file_system":{"entries":[],"read":["/a"]}})",
      R"({"type":"managed","file_system":{"entries":[]},"network":"enabled"})",
      R"({"type":"managed","file_system":{"type":"restricted","entries":[{"path":{"type":"path","path":"rel/x"},"access":"read"}]},"network":"enabled"})",
      R"({"type":"managed","file_system":{"type":"restricted","entries":[{"path":{"type":"path","path":"/a"},"access":"Read"}]},"network":"enabled"})",
      R"({"type":"managed","file_system":{"type":"restricted","entries":[{"path":{"type":"special","value":{"kind":"unknown"}},"access":"read"}]},"network":"enabled"})",
      R"("managed")",
      R"(3)",
  };
  for (const char* text : refused) EXPECT_EQ(read(text).error(), kUntaggedProfileError) << text;
}

TEST(PermissionProfile, ReadsEveryFormAndWritesItBackEqual) {
  struct Case {
    std::string text;
    std::string written;
  };
  // Whatever is left out grants nothing: "{}" becomes a restricted profile without entries or
  // network. Older spellings are written back in one form, "none" as "deny" and
  // "current_working_directory" as "project_roots", and the numeric tag 2 reads as "special". The
  // read list comes before the write list, "/r2/../r3" is stored as "/r3", and a null depth is
  // omitted. Members that do not apply are ignored, even "entries":5 beside "unrestricted".
  const Case cases[] = {
      {"{}", R"({"type":"managed","file_system":{"type":"restricted","entries":[]},"network":"restricted"})"},
      {R"({"network":{"enabled":true,"x":1}})",
       R"({"type":"managed","file_system":{"type":"restricted","entries":[]},"network":"enabled"})"},
      {R"({"type":"disabled","extra":[1,2]})", R"({"type":"disabled"})"},
      {R"({"network":"restricted","type":"external"})", R"({"type":"external","network":"restricted"})"},
      {R"({"file_system":{"read":["/r1","/r2/../r3"],"write":["/w"]}})",
       R"({"type":"managed","file_system":{"type":"restricted","entries":[{"path":{"type":"path","path":"/r1"},"access":"read"},{"path":{"type":"path","path":"/r3"},"access":"read"},{"path":{"type":"path","path":"/w"},"access":"write"}]},"network":"restricted"})"},
      {R"({"file_system":{"entries":[{"path":{"type":"glob_pattern","pattern":"**/*.env"},"access":"none"}],"glob_scan_max_depth":3}})",
       R"({"type":"managed","file_system":{"type":"restricted","entries":[{"path":{"type":"glob_pattern","pattern":"**/*.env"},"access":"deny"}],"glob_scan_max_depth":3},"network":"restricted"})"},
      {R"({"type":"managed","network":{"enabled":null},"file_system":{"entries":[{"access":"write","missing_path_behavior":"skip","path":{"path":"C:\\a\\..\\b","type":"path"}},{"path":{"type":"special","value":{"kind":"current_working_directory"}},"access":{"read":null}},{"path":{"type":2,"value":{"kind":"unknown","path":"p","subpath":"s"}},"access":"read"}],"type":"restricted","glob_scan_max_depth":null}})",
       R"({"type":"managed","file_system":{"type":"restricted","entries":[{"path":{"type":"path","path":"C:\\b"},"access":"write","missing_path_behavior":"skip"},{"path":{"type":"special","value":{"kind":"project_roots"}},"access":"read"},{"path":{"type":"special","value":{"kind":"unknown","path":"p","subpath":"s"}},"access":"read"}]},"network":"enabled"})"},
      {R"({"type":"managed","file_system":{"type":"unrestricted","entries":5},"network":"enabled"})",
       R"({"type":"managed","file_system":{"type":"unrestricted"},"network":"enabled"})"},
  };
  for (const auto& c : cases) {
    const auto profile = read(c.text);
    ASSERT_TRUE(profile) << c.text << ": " << profile.error();
    const auto written = write_permission_profile(*profile);
    ASSERT_TRUE(written) << c.text;
    EXPECT_EQ(*written, c.written) << c.text;
    // Reading the written text again must give the same profile, so nothing may be lost when
    // defaults and older spellings are replaced. `profile` is known to hold a value here, so
    // equality also proves that the second read succeeded.
    EXPECT_EQ(read(*written), profile) << c.text;
  }
}

TEST(PermissionProfile, WritesTheLauncherShapeInByteOrder) {
  const auto profile = read(
      R"({"type":"managed","file_system":{"type":"restricted","entries":[{"path":{"type":"special","value":{"kind":"root"}},"access":"read"},{"path":{"type":"path","path":"/w"},"access":"write"}]},"network":"restricted"})");
  ASSERT_TRUE(profile);
  // Sorting by name applies at every level: "file_system", "network", "type" outside, and "path"
  // before "type" inside an entry, where the default order puts "type" first. The entries
  // themselves are a list and keep their order.
  EXPECT_EQ(write_permission_profile(*profile, MemberOrder::kByName),
            R"({"file_system":{"entries":[{"access":"read","path":{"type":"special","value":{"kind":"root"}}},{"access":"write","path":{"path":"/w","type":"path"}}],"type":"restricted"},"network":"restricted","type":"managed"})");
}

TEST(PermissionProfile, RefusesToWriteAPathThatWouldReadBackDifferently) {
  // The profile is put together directly because the reader refuses relative paths, as the "rel/x"
  // row above shows, so no text could produce this value.
  const ManagedProfile managed{
      .file_system = {.entries = {{platform::path_uri_from_path("relative/x"), FileSystemAccess::kRead, std::nullopt}}, .glob_scan_max_depth = std::nullopt}};
  // The writer reports an error and produces no text, so a caller must check the result before
  // using it.
  EXPECT_EQ(write_permission_profile(managed).error(), kLossyPermissionPath);
}

}  // namespace
}  // namespace tarvo::protocol
