#pragma once

// One LibreOffice conversion: soffice started headless on one document with
// an isolated profile and a private home, configuration, cache and temporary
// folder, writing one target format into one folder. It opens the gate's
// copy of the document (soffice_input_gate.hpp), inside bubblewrap with no
// network, seeing the system's programs and libraries, fonts, its own data
// and the few settings it reads, read-only, its profile, the copy and its
// output folder and nothing else of the system's or the user's files,
// under a bound of the memory it allocates and of the size of what it
// writes. The caller judges what came out; this only runs the program under
// its deadline.

#include "documents/runtime/soffice_input_gate.hpp"
#include "platform/files/private_temp_dir.hpp"
#include "platform/process/child_process.hpp"

#include <tl/expected.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tarvo::documents {

// The bound of every run of soffice and of the rasteriser.
inline constexpr std::chrono::milliseconds kRendererDeadline = std::chrono::seconds(120);
// The memory a run of soffice may allocate (its data: heap and private
// writable mappings, RLIMIT_DATA), and the largest file it may write: past
// them its allocations fail or it is stopped. Its address space is left
// alone: soffice maps far more than it uses, so a bound on that starves it
// long before it holds much. It holds each picture it draws decoded: a
// Word document of 12 photos of 4000x3000 peaks at about 635 MiB of data
// and 1 GiB of address space (under a 1 GiB address-space bound its PDF
// came out without fonts), one of 24 such photos at about 1,055 MiB of data
// (1,140 MiB resident); the bound leaves twice that.
inline constexpr std::uint64_t kSofficeMemoryBound = std::uint64_t{2} << 30;
inline constexpr std::uint64_t kSofficeOutputBound = std::uint64_t{1} << 30;
// The programs that bound and confine it.
inline constexpr const char* kLimitProgram = "/usr/bin/prlimit";

struct SofficeConversion {
  std::filesystem::path soffice;
  std::filesystem::path input;
  std::string target_format;  // "pdf" or "odt"
  std::filesystem::path output_folder;
  std::filesystem::path home_folder;
  std::string profile_url;  // file URL of the isolated profile
  std::filesystem::path config_folder;
  std::filesystem::path cache_folder;
  std::filesystem::path temp_folder;
  std::string fontconfig_file;  // empty when the runtime has none
  std::chrono::milliseconds deadline = kRendererDeadline;
  // The user's name of the document in the gate's refusals; the input's
  // file name when empty (a private copy's name says nothing to the user).
  std::string shown_as{};
  // Where the gate's removals from the input are added, when set, so that
  // a result names what LibreOffice was not shown in the very run.
  std::vector<std::string>* left_out = nullptr;
  // A compound file passes the gate unread only into a run that saves it as
  // its Office Open XML package (a target format of "docx", "xlsx" or
  // "pptx"), whose output the caller gates.
  CompoundFiles compound = CompoundFiles::kRefused;
};

// The arguments after the program path, in their fixed order.
std::vector<std::string> soffice_arguments(const SofficeConversion& conversion);

// The system's program folders (/bin, /sbin, /lib…) as bubblewrap's view of
// them: a link made as the same link, a folder bound read-only.
void append_system_folder_binds(std::vector<std::string>& args);

// Fails when soffice cannot be started ("start LibreOffice renderer: {}")
// or the gate refuses the document (its reason). A run that ended badly, or
// at the deadline, is returned as it is.
tl::expected<platform::ChildRun, std::string> soffice_command_env(const SofficeConversion& conversion);

// A private folder for one run of soffice: its home, holding "xdg-config"
// and "xdg-cache", and the profile's file URL.
struct SofficeProfile {
  platform::PrivateTempDir folder;
  std::string url;
};
tl::expected<SofficeProfile, std::string> make_soffice_profile();

// The system's temporary folder ("/tmp" when it cannot be told).
std::filesystem::path system_temp_folder();

// The conversion of `input` into `target_format` in `output_folder`, run
// with `profile` and the runtime's soffice and font configuration.
SofficeConversion soffice_conversion(const SofficeProfile& profile, std::filesystem::path soffice,
                                     std::string fontconfig_file, std::filesystem::path input,
                                     std::string target_format, std::filesystem::path output_folder);

// The profile folder as a file URL: "file://" and its canonical path, each
// component percent-encoded, no slash added at the end. Fails with
// "Resolve QA profile: {}".
tl::expected<std::string, std::string> qa_profile_url(const std::filesystem::path& profile_folder);

}  // namespace tarvo::documents
