# The build-time tool that compiles the UI build into the program, and the function that wires
# its output into a target. Include once, after the core_tests target exists, so the tool's own
# tests can run it.
include_guard(GLOBAL)

find_package(PkgConfig REQUIRED)
pkg_check_modules(QUILLON_EMBED_DEPS REQUIRED IMPORTED_TARGET glib-2.0 libbrotlienc)

add_executable(embed-assets ${CMAKE_CURRENT_LIST_DIR}/embed_assets.cpp)
target_link_libraries(embed-assets PRIVATE PkgConfig::QUILLON_EMBED_DEPS)

if(TARGET core_tests)
  add_dependencies(core_tests embed-assets)
  target_compile_definitions(core_tests
    PRIVATE QUILLON_EMBED_ASSETS_TOOL="$<TARGET_FILE:embed-assets>")
endif()

# quillon_embed_assets(<target> <dist-dir> [DEPENDS <file>...])
#
# Generates the source that defines quillon::assets::embedded_asset_table() from <dist-dir> and
# adds it to <target>, which must link app_core; the target <target>_assets makes that source
# alone. The folder's file names change with every UI build, so list under DEPENDS a file that
# the UI build rewrites whenever it runs (its stamp, or <dist-dir>/index.html); the tool rewrites
# its output only when the contents changed, so an unchanged build recompiles nothing.
function(quillon_embed_assets target dist_dir)
  cmake_parse_arguments(PARSE_ARGV 2 EMBED "" "" "DEPENDS")
  set(output "${CMAKE_CURRENT_BINARY_DIR}/${target}_embedded_assets.cpp")
  add_custom_command(
    OUTPUT "${output}"
    COMMAND embed-assets "${dist_dir}" "${output}"
    DEPENDS embed-assets ${EMBED_DEPENDS}
    COMMENT "Embedding the UI build from ${dist_dir}"
    VERBATIM)
  # A target of its own, so that the table can be made without the rest of <target>'s
  # dependencies.
  add_custom_target(${target}_assets DEPENDS "${output}")
  add_dependencies(${target} ${target}_assets)
  target_sources(${target} PRIVATE "${output}")
endfunction()
