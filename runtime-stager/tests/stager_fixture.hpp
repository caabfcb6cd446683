#pragma once

// What the stager's tests and benchmark build for themselves: a tree of
// folders and files, its manifest, the stand-in payload carrying it, an
// installation folder beside them, and runs of the real program.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace tarvo::runtime_stager::testing {

struct FixtureTree {
  std::vector<std::string> directories;
  std::vector<std::pair<std::string, std::string>> files;  // path, content
};

// A small tree with nested folders, an empty folder and an empty file.
FixtureTree small_tree();

// The manifest of the tree in its object form, for this machine.
nlohmann::json manifest_value(const FixtureTree& tree);

// Writes `bytes` to `path` (replacing it) and returns their SHA-256 text.
std::string write_file(const std::filesystem::path& path, std::string_view bytes);

// Makes the tree's folders and files under `folder`, which must exist.
void write_tree(const std::filesystem::path& folder, const FixtureTree& tree);

// The stand-in payload's modes (see test_payload.cpp).
enum class PayloadMode : uint32_t {
  unpack = 0,
  exit_two = 1,
  crash = 2,
  hang = 3,
  hang_with_child = 4,
  keep_marker = 5,
  hijacked = 6,
};

// The stand-in payload program with the tree appended.
std::string payload_bytes(const FixtureTree& tree, PayloadMode mode = PayloadMode::unpack);

struct ProgramRun {
  int exit_code = -1;  // 128 + signal when killed
  std::string out;
  std::string err;
};

// Runs a program (argv[0] is its path) to its end, its output caught in
// files under `scratch`.
ProgramRun run_program(const std::vector<std::string>& argv, const std::filesystem::path& scratch);

// <base>/media holds manifest.json and tarvo-runtime-payload.exe;
// <base>/install is where DocumentRuntime goes.
struct Installation {
  Installation(const std::filesystem::path& base, const FixtureTree& tree,
               PayloadMode mode = PayloadMode::unpack);

  std::filesystem::path base;
  std::filesystem::path media;
  std::filesystem::path install;
  std::filesystem::path root;  // install/DocumentRuntime
  std::filesystem::path manifest;
  std::filesystem::path payload;
  std::string manifest_digest;
  std::string payload_digest;

  // Rewrites the manifest and takes its new digest.
  void write_manifest(const nlohmann::json& manifest);
  // Rewrites the payload and takes its new digest.
  void write_payload(std::string_view bytes);

  std::vector<std::string> arguments(const std::string& operation) const;
  std::vector<std::string> run_stage_arguments() const;
  ProgramRun run(const std::string& operation) const;
  ProgramRun run_stage() const;
  // The names in `install`, sorted.
  std::vector<std::string> slots() const;
};

}  // namespace tarvo::runtime_stager::testing
