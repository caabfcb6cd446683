#pragma once

// The /bin/sh command lines prepare_python_env runs. Every outside text
// (the uv path, a version, a folder, a package name) is one single-quoted
// word, so none of them can end its word or start another command.

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace tarvo::assistant {

// Where uv keeps what must outlast the sandbox's temporary folder.
struct UvFolders {
  std::filesystem::path cache;            // <home>/.cache/uv
  std::filesystem::path python_installs;  // <home>/.local/share/uv/python
};
UvFolders uv_folders(const std::filesystem::path& home);

// "'<uv>' --version 2>/dev/null || which uv"
std::string uv_lookup_line(std::string_view uv);
// "UV_CACHE_DIR='..' UV_PYTHON_INSTALL_DIR='..' '<uv>' python install '<version>'"
std::string uv_python_install_line(const UvFolders& folders, std::string_view uv, std::string_view version);
// "... '<uv>' venv '<folder>'" and, with a version, " --python '<version>'"
std::string uv_venv_line(const UvFolders& folders, std::string_view uv, const std::filesystem::path& venv,
                         std::string_view version);
// "... '<uv>' pip install --python '<interpreter>' 'a' 'b'"
std::string uv_pip_install_line(const UvFolders& folders, std::string_view uv, const std::filesystem::path& interpreter,
                                std::span<const std::string> packages);

}  // namespace tarvo::assistant
