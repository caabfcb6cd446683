#pragma once

// Laying out the fake command runner for a test: a runner folder that
// ships it as "tarvo-command-runner" with a runtime-manifest.json of
// everything placed there, and its script, which goes beside the copy the
// elevated client places in the Parvi home (where the fake reads it).

#include <filesystem>
#include <string>
#include <vector>

namespace tarvo::testing {

// Copies `fake` to `<folder>/tarvo-command-runner` and each of `programs`
// beside it under its own file name, writes the manifest of them all, and
// returns the path a runner in `folder` would have
// (`<folder>/tarvo-shell-runtime`, a copy of that program when it is among
// `programs`).
std::filesystem::path install_fake_command_runner(const std::filesystem::path& folder,
                                                  const std::filesystem::path& fake,
                                                  const std::vector<std::filesystem::path>& programs = {});

// `lines` ("behaviour reply-exit", …) as the script of the fake placed
// in `parvi_home`; the folder is made (0755) when missing.
void write_fake_command_runner_script(const std::filesystem::path& parvi_home, const std::vector<std::string>& lines);

// The bytes of a copy of `fake` with `marker` written into its marker slot:
// the same size, other bytes, and a program that creates that file when
// it runs.
std::string fake_with_marker(const std::filesystem::path& fake, const std::filesystem::path& marker);

// The processes whose command line starts with `program` (the fake's is
// its launch path).
std::vector<int> processes_started_from(const std::filesystem::path& program);

}  // namespace tarvo::testing
