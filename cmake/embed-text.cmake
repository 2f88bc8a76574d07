# Compiles a text file into the program byte for byte: the generated source defines one
# `const std::string_view` holding the file's bytes, each written as an escape so that no byte
# of the file can end or change the literal.
#
# quillon_embed_text(<out-var> <input> HEADER <header> SYMBOL <namespace>::<name>)
#   Sets <out-var> to the generated source, rebuilt whenever <input> changes. <header> declares
#   the symbol (`extern const std::string_view <name>;`).
#
# cmake -DINPUT=... -DOUTPUT=... -DHEADER=... -DSYMBOL=... -P embed-text.cmake
#   The build step itself.

if(CMAKE_SCRIPT_MODE_FILE)
  file(READ "${INPUT}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  set(lines "")
  set(offset 0)
  # 32 bytes a line keeps the generated file readable in a diff.
  while(offset LESS hex_length)
    string(SUBSTRING "${hex}" ${offset} 64 chunk)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" chunk "${chunk}")
    string(APPEND lines "    \"${chunk}\"\n")
    math(EXPR offset "${offset} + 64")
  endwhile()
  if(lines STREQUAL "")
    set(lines "    \"\"\n")
  endif()
  string(REGEX MATCH "^(.*)::([^:]+)$" matched "${SYMBOL}")
  set(namespace "${CMAKE_MATCH_1}")
  set(name "${CMAKE_MATCH_2}")
  file(WRITE "${OUTPUT}"
    "// Generated from ${INPUT} by cmake/embed-text.cmake.\n"
    "#include \"${HEADER}\"\n"
    "\n"
    "namespace ${namespace} {\n"
    "namespace {\n"
    "\n"
    "constexpr char kBytes[] =\n"
    "${lines}"
    "    ;\n"
    "\n"
    "}  // namespace\n"
    "\n"
    "const std::string_view ${name}(kBytes, sizeof kBytes - 1);\n"
    "\n"
    "}  // namespace ${namespace}\n")
  return()
endif()

include_guard(GLOBAL)

function(quillon_embed_text out_var input)
  cmake_parse_arguments(PARSE_ARGV 2 EMBED "" "HEADER;SYMBOL" "")
  get_filename_component(input "${input}" ABSOLUTE BASE_DIR "${PROJECT_SOURCE_DIR}")
  get_filename_component(stem "${input}" NAME_WE)
  set(output "${PROJECT_BINARY_DIR}/embedded/${stem}_text.cpp")
  add_custom_command(
    OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" -DINPUT=${input} -DOUTPUT=${output} -DHEADER=${EMBED_HEADER}
            -DSYMBOL=${EMBED_SYMBOL} -P "${CMAKE_CURRENT_FUNCTION_LIST_FILE}"
    DEPENDS "${input}" "${CMAKE_CURRENT_FUNCTION_LIST_FILE}"
    COMMENT "Embedding ${input}"
    VERBATIM)
  set(${out_var} "${output}" PARENT_SCOPE)
endfunction()
