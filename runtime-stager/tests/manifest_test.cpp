// Loading the component manifest from a real file: the pinned digest before
// anything is parsed, the size limit, the JSON shape with repeated and
// unknown fields, the path rules and the limits on counts and sizes.

#include "runtime-stager/manifest.hpp"

#include "platform/process/thread_time.hpp"
#include "runtime-stager/tests/stager_fixture.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace tarvo::runtime_stager::testing {
namespace {

using nlohmann::json;

// The digest is well-formed lower-case hex that belongs to no real file. That is enough here,
// because loading a manifest does not look at the files it lists.
json entry(const std::string& path, uint64_t size = 0) {
  return {{"path", path}, {"size", size}, {"sha256", std::string(64, 'a')}};
}

class Manifest : public ::testing::Test {
 protected:
  tarvo::testing::TempDir temp;

  // Pins the digest that write_file returns for this very text, so the digest check passes and the
  // outcome depends on the text alone.
  Result<ManifestIndex> load_text(const std::string& text) {
    auto path = temp / "manifest.json";
    std::string digest = write_file(path, text);
    return load_manifest(path.string(), digest);
  }
  // Gives the word "loaded" on success, so one string comparison covers rows that must load and
  // rows that must fail.
  std::string error_of(const std::string& text) {
    auto loaded = load_text(text);
    return loaded ? std::string("loaded") : loaded.error().message();
  }
};

TEST_F(Manifest, FieldAndShapeRules) {
  const json base = manifest_value(small_tree());
  struct Case {
    const char* name;
    std::function<void(json&)> change;
    const char* expected;
  };
  // A wrong type, a missing field or an unknown one gives "invalid component manifest"; a readable
  // value that is not supported gives "unsupported manifest shape". The schema 4294967297 is 2^32
  // + 1: cut to 32 bits it would be 1 and pass, so it must be refused as out of range. Names that
  // differ only in case collide, also between a file and a folder.
  const std::vector<Case> cases = {
      {"as written", [](json&) {}, "loaded"},
      {"schema 2", [](json& m) { m["schema"] = 2; }, "unsupported manifest shape"},
      {"schema as text", [](json& m) { m["schema"] = "1"; }, "invalid component manifest"},
      {"schema negative", [](json& m) { m["schema"] = -1; }, "invalid component manifest"},
      {"schema beyond 32 bits", [](json& m) { m["schema"] = 4294967297ULL; }, "invalid component manifest"},
      {"another system", [](json& m) { m["platform"] = "win32"; }, "unsupported manifest shape"},
      {"another processor", [](json& m) { m["architecture"] = "x64"; }, "unsupported manifest shape"},
      {"another component", [](json& m) { m["component"] = "runtime"; }, "unsupported manifest shape"},
      {"unknown field", [](json& m) { m["extra"] = true; }, "invalid component manifest"},
      {"missing field", [](json& m) { m.erase("directories"); }, "invalid component manifest"},
      {"entry field missing", [](json& m) { m["files"][0].erase("size"); }, "invalid component manifest"},
      {"entry size as text", [](json& m) { m["files"][0]["size"] = "17"; }, "invalid component manifest"},
      {"no files", [](json& m) { m["files"] = json::array(); }, "unsupported manifest shape"},
      {"lib and LIB", [](json& m) { m["directories"].push_back("LIB"); }, "invalid or duplicate manifest directory"},
      {"Readme beside README", [](json& m) { m["files"].push_back(entry("Readme")); },
       "invalid or duplicate manifest file"},
      {"file lib beside folder lib", [](json& m) { m["files"].push_back(entry("lib")); },
       "invalid or duplicate manifest file"},
      {"upper-case digest",
       [](json& m) { m["files"][0]["sha256"] = std::string(64, 'A'); }, "invalid or duplicate manifest file"},
      {"bin/x.dll with Bin only",
       [](json& m) {
         // Collisions ignore case but the parent lookup does not: the file needs a folder listed
         // as "bin", and "Bin" does not serve for it.
         m["directories"] = {"Bin"};
         m["files"] = {entry("bin/x.dll")};
       },
       "missing exact manifest parent directory"},
      {"folder without its parent", [](json& m) { m["directories"].push_back("opt/tools"); },
       "missing exact manifest parent directory"},
      {"invalid folder path", [](json& m) { m["directories"].push_back("a//b"); },
       "invalid or duplicate manifest directory"},
      {"exactly 16 GiB",
       [](json& m) { m["files"] = {entry("a", 17'179'869'184ULL - 1), entry("b", 1)}; }, "loaded"},
      {"one byte over 16 GiB",
       [](json& m) { m["files"] = {entry("a", 17'179'869'184ULL), entry("b", 1)}; }, "component too large"},
      {"sizes that overflow",
       [](json& m) { m["files"] = {entry("a", 18'446'744'073'709'551'615ULL), entry("b", 2)}; },
       "component too large"},
  };
  // The last rows probe the sum of sizes. (16 GiB - 1) + 1 is exactly the limit and loads; 16 GiB
  // + 1 fails. 2^64 - 1 plus 2 would wrap round to 1 in 64 bits, so a plain sum compared
  // afterwards would let it through.
  for (const auto& c : cases) {
    // Each row changes its own copy, so no change carries over into the next row.
    json manifest = base;
    c.change(manifest);
    EXPECT_EQ(error_of(manifest.dump()), c.expected) << c.name;
  }
}

TEST_F(Manifest, RepeatedFieldsAndTrailingTextAreSeenInTheText) {
  // A json object holds a key once, so a repeated field cannot be made by dumping one; the text is
  // joined by hand instead. The first check shows that the joined text loads, so the later
  // failures come from what is added to it.
  std::string files = manifest_value(small_tree())["files"].dump();
  std::string head = R"({"schema":1,"component":"tarvo-document-runtime","platform":"linux","architecture":")" +
                     std::string(TARVO_STAGER_ARCHITECTURE) + R"(","directories":["bin","lib","lib/fonts","share","share/empty"],)";
  EXPECT_EQ(error_of(head + R"("files":)" + files + "}"), "loaded");
  EXPECT_EQ(error_of(head + R"("files":)" + files + R"(,"files":)" + files + "}"), "invalid component manifest");
  // Text after the closing brace is refused, while the newline, space and tab of the next check
  // are accepted.
  EXPECT_EQ(error_of(head + R"("files":)" + files + "} x"), "invalid component manifest");
  EXPECT_EQ(error_of(head + R"("files":)" + files + "}\n \t"), "loaded");
}

TEST_F(Manifest, ArrayFormIsReadWithTheSameRules) {
  json object = manifest_value(small_tree());
  json files = json::array();
  // Here position replaces field names: path, size and digest for a file, and schema, component,
  // platform, architecture, directories and files for the whole. A different order would put
  // values under the wrong fields.
  for (const auto& f : object["files"]) files.push_back({f["path"], f["size"], f["sha256"]});
  json array = {1, object["component"], object["platform"], object["architecture"], object["directories"], files};
  auto loaded = load_text(array.dump());
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded->files.size(), 5u);
  EXPECT_EQ(loaded->files.at("lib/fonts/font.ttf").size, 300'000u);
  EXPECT_TRUE(loaded->directories.contains("share/empty"));
  // A seventh element has no field to go to and is refused, as an unknown field is in the object
  // form.
  array.push_back("seventh");
  EXPECT_EQ(error_of(array.dump()), "invalid component manifest");
}

TEST_F(Manifest, DigestIsCheckedBeforeTheTextIsParsed) {
  auto path = temp / "manifest.json";
  std::string digest = write_file(path, "not json at all");
  // With the right digest the bad text is reported as such. The same text with a wrong digest must
  // give the digest error instead, which shows which check comes first.
  EXPECT_EQ(load_manifest(path.string(), digest).error().message(), "invalid component manifest");
  // Swapping between '0' and '1' always changes the digit and keeps the digest well-formed, so the
  // failure is a mismatch and not a bad format.
  digest[10] = digest[10] == '0' ? '1' : '0';
  EXPECT_EQ(load_manifest(path.string(), digest).error().message(), "manifest digest mismatch");
}

TEST_F(Manifest, SizeLimitIsThirtyTwoMebibytes) {
  std::string text = manifest_value(small_tree()).dump();
  // 33'554'432 is 32 * 1024 * 1024. Trailing spaces are allowed after the JSON, so padding brings
  // the text to the exact limit without changing what it means; one more space goes over it.
  text.resize(33'554'432, ' ');
  EXPECT_EQ(error_of(text), "loaded");
  text.push_back(' ');
  EXPECT_EQ(error_of(text), "manifest too large");
}

TEST_F(Manifest, EntryCountLimitIsOneHundredThousand) {
  json manifest = manifest_value(small_tree());
  json directories = manifest["directories"];
  // The count starts from the folders and files already present, since both share one limit; the
  // loop fills up to exactly 100'000 entries together. The index in each name keeps the names
  // distinct, so no duplicate error gets in first.
  for (size_t i = directories.size() + manifest["files"].size(); i < 100'000; ++i) {
    directories.push_back("d" + std::to_string(i));
  }
  manifest["directories"] = directories;
  EXPECT_EQ(error_of(manifest.dump()), "loaded");
  manifest["directories"].push_back("one-more");
  EXPECT_EQ(error_of(manifest.dump()), "unsupported manifest shape");
}

TEST_F(Manifest, ManifestPathNeedsAFolderAndAName) {
  // The digest is a filler in these calls: each fails on the path or on opening the file, before
  // there are bytes to compare. A bare name is not absolute, "/" leaves no file name, and ".." is
  // refused as a name.
  EXPECT_EQ(load_manifest("manifest.json", std::string(64, 'a')).error().message(),
            "path must be absolute and lexical");
  EXPECT_EQ(load_manifest("/", std::string(64, 'a')).error().message(), "invalid manifest path");
  EXPECT_EQ(load_manifest((temp / "..").string(), std::string(64, 'a')).error().message(),
            "invalid manifest name");
  EXPECT_EQ(load_manifest((temp / "absent.json").string(), std::string(64, 'a')).error().message(),
            "No such file or directory (os error 2)");
}

// A chain of `depth` folders named `name` with `count` files in the deepest.
json deep_manifest(size_t depth, const std::string& name, size_t count) {
  // Lists every prefix of the chain, because a folder whose parent is not listed is refused. Depth
  // 3 with the name "n" adds "n", "n/n" and "n/n/n", and the files go into the last. With depth 0
  // the file paths would start with a slash, which the path rules refuse.
  json manifest = manifest_value(small_tree());
  std::string path;
  for (size_t i = 0; i < depth; ++i) {
    path += (i == 0 ? "" : "/") + name;
    manifest["directories"].push_back(path);
  }
  for (size_t i = 0; i < count; ++i) manifest["files"].push_back(entry(path + "/f" + std::to_string(i), 1));
  return manifest;
}

// Files whose paths are about 2000 bytes long, once under 8 folders of long
// names and once under 1000 of one letter: the texts are of a size, and so
// must their costs be; a cost of the number of names times the length of the
// path is over a hundred times more.
TEST(ManifestParse, TimeGrowsWithTheTextNotWithTheDepthOfPaths) {
  // Eight names of 250 bytes and 7 slashes make 2007 bytes; a thousand names of 1 byte and 999
  // slashes make 1999. The deep manifest also lists a thousand prefixes, about 1 MB in sum, so its
  // text is longer, and the first assertion bounds it to less than twice the other.
  const std::string shallow = deep_manifest(8, std::string(250, 'n'), 1000).dump();
  const std::string deep = deep_manifest(1000, "n", 1000).dump();
  ASSERT_LT(deep.size(), 2 * shallow.size());
  // Both texts must parse in full, or the timing would compare an early failure with real work.
  ASSERT_TRUE(parse_manifest(shallow));
  ASSERT_TRUE(parse_manifest(deep));
  // Takes the smaller of two runs in CPU time of this thread, which keeps waits for other
  // processes and the costs of a first run out of the figure.
  const auto cost = [](const std::string& text) {
    auto best = std::chrono::nanoseconds::max();
    for (int round = 0; round < 2; ++round) {
      const auto began = platform::thread_cpu_time();
      (void)parse_manifest(text);
      best = std::min(best, platform::thread_cpu_time() - began);
    }
    return best;
  };
  const auto shallow_cost = cost(shallow);
  const auto deep_cost = cost(deep);
  // The factor of 6 leaves room for the longer text and the larger number of folders, and the 20
  // ms for noise when the shallow cost is small. A cost above a hundred times would still fail.
  EXPECT_LT(deep_cost, 6 * shallow_cost + std::chrono::milliseconds(20))
      << shallow_cost.count() << " ns, then " << deep_cost.count() << " ns";
}

// Segments of 200 bytes and a shorter last one.
std::string path_of_length(size_t length) {
  // The loop stops with 1 to 201 bytes left for the last segment. For 2048 it adds ten segments of
  // 201 bytes with their slashes, 2010 in all, and then 38 of 'y'. No segment passes 255 bytes, so
  // only the total length is put to the test.
  std::string path;
  while (path.size() + 201 < length) path += std::string(200, 'x') + "/";
  return path + std::string(length - path.size(), 'y');
}

TEST(ManifestPath, Rules) {
  struct Case {
    std::string path;
    bool valid;
  };
  // Device names of Windows are refused in any case, judged by the part before the first dot with
  // its trailing spaces dropped: "nul.tar.gz" and "COM1 .txt" fail. "COM10" and "com1 x.txt" are
  // other names, and ".nul" has nothing before its dot, so they pass. A segment may have 255
  // bytes, the whole path 2048, and bytes outside printable ASCII are refused.
  const std::vector<Case> cases = {
      {"bin/soffice", true},   {"COM10", true},          {"LPT1X", true},       {".nul", true},
      {"console", true},       {"a/b.c/d", true},        {"aux.txt", false},    {"Con", false},
      {"nul.tar.gz", false},   {"COM1.log", false},      {"lpt0", false},       {"CONIN$", false},
      {"conout$.x", false},    {"a//b", false},          {"/a", false},         {"a/", false},
      {"./a", false},          {"a/../b", false},        {"a:b", false},        {"a\\b", false},
      {"a.", false},           {"a ", false},            {"", false},           {"tab\tname", false},
      {"del\x7f", false},      {"caf\xc3\xa9", false},   {"q?", false},         {"pipe|x", false},
      {"CON .txt", false},     {"COM1 .txt", false},     {"lpt9  .a.b", false}, {"com1 x.txt", true},
      {std::string(255, 'x'), true},                     {std::string(256, 'x'), false},
      {path_of_length(2048), true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_manifest_path(c.path), c.valid) << c.path;
  EXPECT_FALSE(is_valid_manifest_path(path_of_length(2049)));
  // The key folds ASCII letters only: 'L' and 'B' become lower case, while the two bytes of the
  // non-ASCII letter stay as they are.
  EXPECT_EQ(manifest_key("Lib/ÄB.so"), "lib/Äb.so");
}

}  // namespace
}  // namespace tarvo::runtime_stager::testing
