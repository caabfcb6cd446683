# Writes the built-in skill texts as a C++ table: one entry per file under
# skills/builtin/, keyed by its path below that folder. The raw strings hold
# LF line ends (a compiler folds CRLF in its source); the table gives the
# texts CRLF line ends when it is first used.
#   cmake -DSOURCE_DIR=<skills/builtin> -DOUTPUT=<file.cpp> -P embed_skill_texts.cmake
file(GLOB_RECURSE files RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*.md")
list(SORT files)
set(body "// Generated from skills/builtin/ by embed_skill_texts.cmake; do not edit.\n")
string(APPEND body "#include \"skills/embedded_skill_files.hpp\"\n\nnamespace tarvo::skills {\n\n")
string(APPEND body "const std::vector<EmbeddedSkillFile>& embedded_skill_files() {\n")
string(APPEND body "  static const std::vector<EmbeddedSkillFile> files = with_crlf({\n")
foreach(file IN LISTS files)
  file(READ "${SOURCE_DIR}/${file}" text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(FIND "${text}" ")skilltext\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${file} holds the raw-string delimiter")
  endif()
  string(APPEND body "      {\"${file}\", R\"skilltext(${text})skilltext\"},\n")
endforeach()
string(APPEND body "  });\n  return files;\n}\n\n}  // namespace tarvo::skills\n")
file(WRITE "${OUTPUT}.tmp" "${body}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
