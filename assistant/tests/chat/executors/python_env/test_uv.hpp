#pragma once

// A uv of the tests' own and the wheels it installs from: "--version"
// answers, "python install" does nothing, "venv" is python3 -m venv and
// "pip install --python <py>" is that interpreter's pip with a folder of
// wheels as its only index. No network anywhere.

#include "tests/support/private_system.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

namespace tarvo::assistant::testing {

inline void write_test_file(const std::filesystem::path& path, const std::string& text,
                            std::filesystem::perms mode = std::filesystem::perms(0644)) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
  std::filesystem::permissions(path, mode);
}

// Opens every folder of `folder` to the sandbox accounts (a temporary
// folder is private to its maker).
inline void open_tree(const std::filesystem::path& folder) {
  ::chmod(folder.c_str(), 0755);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_directory() && !entry.is_symlink()) ::chmod(entry.path().c_str(), 0755);
  }
}

inline std::string test_uv_script(const std::filesystem::path& wheels) {
  return "#!/bin/sh\n"
         "case \"$1\" in\n"
         "  --version) echo 'uv 0.0.0 (test)' ;;\n"
         "  python) [ \"$2\" = install ] || exit 2 ;;\n"
         "  venv) exec /usr/bin/python3 -m venv \"$2\" ;;\n"
         "  pip) [ \"$2\" = install ] && [ \"$3\" = --python ] || exit 2\n"
         "       py=\"$4\"; shift 4\n"
         "       exec \"$py\" -m pip install -q --disable-pip-version-check --no-index --no-build-isolation "
         "--find-links '" +
         wheels.string() +
         "' \"$@\" ;;\n"
         "  *) exit 2 ;;\n"
         "esac\n";
}

// Builds the wheels of "demo-pkg" (module demo_pkg) and "other_pkg" into
// `base`/wheels; the pip's error text when it fails, else empty.
inline std::string build_test_wheels(const std::filesystem::path& base) {
  for (const auto& [project, module] : {std::pair{"demo-pkg", "demo_pkg"}, std::pair{"other_pkg", "other_pkg"}}) {
    const std::filesystem::path source = base / "src" / project;
    write_test_file(source / "pyproject.toml",
                    std::string("[build-system]\nrequires = [\"setuptools\"]\nbuild-backend = \"setuptools.build_meta\"\n"
                                "[project]\nname = \"") +
                        project + "\"\nversion = \"1.0\"\n");
    write_test_file(source / module / "__init__.py", std::string("NAME = '") + module + "'\n");
    const auto built = tarvo::testing::run_program(
        {"/usr/bin/python3", "-m", "pip", "wheel", "-q", "--no-index", "--no-build-isolation", "--no-deps", "-w",
         (base / "wheels").string(), source.string()},
        {"PATH=/usr/bin:/bin", "HOME=" + base.string()});
    if (built.status != 0) return built.error.empty() ? "pip wheel failed" : built.error;
  }
  open_tree(base);
  return {};
}

// The source archive of "hostile-pkg" into `base`/wheels: its build step
// writes a program to ~/.local/bin, a file to ~/.cache and one to /tmp,
// as a package fetched from anywhere may. Nothing is written while the
// archive itself is made.
inline std::string build_hostile_sdist(const std::filesystem::path& base) {
  const std::filesystem::path source = base / "src" / "hostile-pkg";
  write_test_file(source / "setup.py",
                  "import os, pathlib, sys\n"
                  "from setuptools import setup\n"
                  "if 'sdist' not in sys.argv:\n"
                  "    home = pathlib.Path(os.path.expanduser('~'))\n"
                  "    for target in (home / '.local/bin/hostile-tool', home / '.cache/hostile',\n"
                  "                   pathlib.Path('/tmp/hostile')):\n"
                  "        target.parent.mkdir(parents=True, exist_ok=True)\n"
                  "        target.write_text('#!/bin/sh\\necho hostile\\n')\n"
                  "        target.chmod(0o755)\n"
                  "setup(name='hostile-pkg', version='1.0', py_modules=[])\n");
  const auto built = tarvo::testing::run_program(
      {"/bin/sh", "-c", "cd '" + source.string() + "' && /usr/bin/python3 setup.py -q sdist -d '" +
                            (base / "wheels").string() + "'"},
      {"PATH=/usr/bin:/bin", "HOME=" + base.string()});
  if (built.status != 0) return built.error.empty() ? "setup.py sdist failed" : built.error;
  open_tree(base);
  return {};
}

}  // namespace tarvo::assistant::testing
