# Turns migration files into a C++ table of names and bytes.
# Run as: cmake -DOUTPUT=<file.cpp> -DNAMESPACE=<ns> -DFILES=<a;b;...> -P embed.cmake
set(body "")
set(entries "")
set(index 0)
list(SORT FILES)
foreach(path IN LISTS FILES)
  get_filename_component(name "${path}" NAME)
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND body "constexpr char kFile${index}[] = {${bytes} 0};\n")
  string(APPEND entries "    {\"${name}\", std::string_view(kFile${index}, ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()
set(content "// Generated from the migration files; do not edit.
#include \"migrations/embedfs.h\"

namespace ${NAMESPACE} {
namespace {
${body}
constexpr EmbeddedFile kFiles[] = {
${entries}    {\"\", std::string_view()},
};
}  // namespace

const std::span<const EmbeddedFile> kEmbeddedFiles(kFiles, ${index});

}  // namespace ${NAMESPACE}
")
# Write only on change, so that a rebuild does not recompile needlessly.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
  if(old STREQUAL content)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${content}")
