# Writes HEADER: the SHA-256 of the exact bytes of MANIFEST as a constant,
# which the desktop program compares with the manifest it finds beside
# itself. The header is rewritten only when the digest changes, so an
# unchanged manifest rebuilds nothing.
file(SHA256 ${MANIFEST} digest)
set(text "#pragma once\n\n// Generated from ShellRuntime/runtime-manifest.json by the build.\n\n#include <string_view>\n\nnamespace tarvo::sandbox {\ninline constexpr std::string_view kShellRuntimeManifestDigest = \"${digest}\";\n}  // namespace tarvo::sandbox\n")
set(old "")
if(EXISTS ${HEADER})
  file(READ ${HEADER} old)
endif()
if(NOT old STREQUAL text)
  file(WRITE ${HEADER}.tmp "${text}")
  file(RENAME ${HEADER}.tmp ${HEADER})
endif()
