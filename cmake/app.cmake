# The window, the embedded UI and the executable. Needs GTK 3, WebKitGTK 4.1, libsecret, and
# Node.js with the UI's npm packages installed (scripts/install-deps.sh).
pkg_check_modules(DESKTOP REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 libsecret-1 libsoup-3.0)

find_program(NPX_EXECUTABLE npx REQUIRED)

# The UI build: desktop/ → <build folder>/ui-dist. The account site and whether sign-in requires
# its state are baked in, so a change of either setting rebuilds the UI. Each build folder keeps its own output: a test build and a release
# build point at different account sites, and one shared folder would hold whichever UI was built
# last.
set(UI_DIR ${CMAKE_SOURCE_DIR}/desktop)
set(UI_DIST ${CMAKE_BINARY_DIR}/ui-dist)
configure_file(cmake/ui-settings.txt.in ${CMAKE_BINARY_DIR}/ui-settings.txt @ONLY)
file(GLOB_RECURSE UI_SOURCES CONFIGURE_DEPENDS ${UI_DIR}/src/*)
list(FILTER UI_SOURCES EXCLUDE REGEX "(\\.test\\.tsx?$)|(/src/test/)")
set(UI_STAMP ${CMAKE_BINARY_DIR}/ui-build.stamp)
# The document is an output too, so a UI output folder removed by hand is built again.
add_custom_command(
  OUTPUT ${UI_STAMP} ${UI_DIST}/index.html
  COMMAND ${CMAKE_COMMAND} -E env QUILLON_ACCOUNT_URL=${QUILLON_ACCOUNT_URL}
          QUILLON_REQUIRE_SIGN_IN_STATE=$<IF:$<BOOL:${QUILLON_REQUIRE_SIGN_IN_STATE}>,ON,OFF>
          ${NPX_EXECUTABLE} vite build --logLevel warn --outDir ${UI_DIST} --emptyOutDir
  COMMAND ${CMAKE_COMMAND} -E touch ${UI_STAMP}
  WORKING_DIRECTORY ${UI_DIR}
  DEPENDS ${UI_SOURCES} ${UI_DIR}/index.html ${UI_DIR}/vite.config.ts ${UI_DIR}/package.json
          ${CMAKE_BINARY_DIR}/ui-settings.txt
  COMMENT "Building the UI into ${UI_DIST}"
  VERBATIM)
add_custom_target(ui_build DEPENDS ${UI_STAMP})

file(GLOB APP_SOURCES CONFIGURE_DEPENDS src/app/*.cpp src/platform/*.cpp)
add_library(app_lib STATIC ${APP_SOURCES} ${PAGE_SCRIPT_SOURCE})
target_link_libraries(app_lib PUBLIC app_core PkgConfig::DESKTOP)
target_compile_definitions(app_lib PRIVATE
  QUILLON_DEV_URL="${QUILLON_DEV_URL}"
  QUILLON_VERSION="${PROJECT_VERSION}"
  QUILLON_AUTOMATION=$<BOOL:${QUILLON_AUTOMATION}>)
quillon_embed_assets(app_lib ${UI_DIST} DEPENDS ${UI_STAMP} ${UI_DIST}/index.html)
add_dependencies(app_lib ui_build)

add_executable(app src/main.cpp)
set_target_properties(app PROPERTIES OUTPUT_NAME quillon)
target_link_libraries(app PRIVATE app_lib)
add_test(NAME app_command_line
         COMMAND bash ${CMAKE_SOURCE_DIR}/tests/app_command_line_test.sh $<TARGET_FILE:app>
                 ${PROJECT_VERSION})

# The benchmarks' floor: a bare WebKitGTK window on a custom scheme with the app's first-frame
# probe (bench/host/floor_window.cpp). The probe exists only in automation builds.
if(QUILLON_AUTOMATION AND QUILLON_BENCH)
  add_executable(floor_window bench/host/floor_window.cpp src/platform/bench_hook.cpp)
  target_include_directories(floor_window PRIVATE src)
  target_compile_definitions(floor_window PRIVATE QUILLON_AUTOMATION=1)
  target_link_libraries(floor_window PRIVATE PkgConfig::DESKTOP)
endif()
