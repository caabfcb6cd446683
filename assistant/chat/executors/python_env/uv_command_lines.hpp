#pragma once

// The /bin/sh command lines prepare_python_env runs. Every outside text
// (the uv path, a version, a folder, a package name) is one single-quoted
// word, so none of them can end its word or start another command.

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace tarvo::assistant {

// Where uv keeps its cache, its interpreters, its tools and the programs it
// links for them: all below the sandboxed command's own home (the
// sandbox's temporary folder, which lasts between commands), never in the
// user's real home, so that no build step can leave a program on the
// user's search path.
struct UvFolders {
  std::filesystem::path cache;            // <home>/.cache/uv
  std::filesystem::path python_installs;  // <home>/.local/share/uv/python
  std::filesystem::path tools;            // <home>/.local/share/uv/tools
  std::filesystem::path bin;              // <home>/.local/bin
};
UvFolders uv_folders(const std::filesystem::path& command_home);

// "'<uv>' --version 2>/dev/null || which uv"
std::string uv_lookup_line(std::string_view uv);
// "UV_CACHE_DIR='..' UV_PYTHON_INSTALL_DIR='..' UV_TOOL_DIR='..' UV_TOOL_BIN_DIR='..'
//  UV_PYTHON_BIN_DIR='..' '<uv>' python install '<version>'"
std::string uv_python_install_line(const UvFolders& folders, std::string_view uv, std::string_view version);
// "... '<uv>' venv '<folder>'" and, with a version, " --python '<version>'"
std::string uv_venv_line(const UvFolders& folders, std::string_view uv, const std::filesystem::path& venv,
                         std::string_view version);
// "... '<uv>' pip install --python '<interpreter>' 'a' 'b'"
std::string uv_pip_install_line(const UvFolders& folders, std::string_view uv, const std::filesystem::path& interpreter,
                                std::span<const std::string> packages);

}  // namespace tarvo::assistant
