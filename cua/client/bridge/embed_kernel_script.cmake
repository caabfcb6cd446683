# Writes the kernel bridge script into a C++ source as one raw string, so the
# desktop program carries it byte for byte.
#   cmake -DSCRIPT=<kernel.cjs> -DOUTPUT=<file.cpp> -P embed_kernel_script.cmake
file(READ "${SCRIPT}" text)
string(FIND "${text}" ")kerneljs\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${SCRIPT} holds the raw-string delimiter")
endif()
set(body "// Generated from cua/client/bridge/kernel.cjs by embed_kernel_script.cmake; do not edit.\n")
string(APPEND body "#include <cstddef>\n\nnamespace tarvo::cua_client {\n\n")
string(APPEND body "extern const char kCuaKernelScriptText[] = R\"kerneljs(${text})kerneljs\";\n")
string(APPEND body "extern const std::size_t kCuaKernelScriptSize = sizeof(kCuaKernelScriptText) - 1;\n\n")
string(APPEND body "}  // namespace tarvo::cua_client\n")
file(WRITE "${OUTPUT}.tmp" "${body}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
