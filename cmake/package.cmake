# `make package`: what a system-wide install holds, and a .deb of it built by CPack. Only builds
# without automation are packaged: an installed app must never be remote-controlled.
include(GNUInstallDirs)

install(TARGETS app RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES icons/quillon.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(size_and_source "32;32x32.png" "128;128x128.png" "256;128x128@2x.png")
  list(GET size_and_source 0 size)
  list(GET size_and_source 1 source)
  install(FILES icons/${source}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME dev.quillon.desktop.png)
endforeach()
install(FILES icons/icon.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME dev.quillon.desktop.svg)

# Debian wants the man page and the changelog compressed, without a timestamp in the gzip
# header so that two builds give the same bytes.
set(PACKAGE_DOCS ${CMAKE_BINARY_DIR}/package-docs)
configure_file(packaging/quillon.1 ${PACKAGE_DOCS}/quillon.1 @ONLY)
add_custom_command(
  OUTPUT ${PACKAGE_DOCS}/quillon.1.gz ${PACKAGE_DOCS}/changelog.gz
  COMMAND sh -c "gzip -9n -c quillon.1 > quillon.1.gz"
  COMMAND sh -c "gzip -9n -c '${CMAKE_SOURCE_DIR}/packaging/changelog' > changelog.gz"
  DEPENDS ${PACKAGE_DOCS}/quillon.1 ${CMAKE_SOURCE_DIR}/packaging/changelog
  WORKING_DIRECTORY ${PACKAGE_DOCS}
  VERBATIM)
add_custom_target(package_docs ALL DEPENDS ${PACKAGE_DOCS}/quillon.1.gz ${PACKAGE_DOCS}/changelog.gz)
install(FILES ${PACKAGE_DOCS}/quillon.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES packaging/copyright ${PACKAGE_DOCS}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

if(QUILLON_AUTOMATION)
  return()
endif()

# Installing needs only the app and its documents, not the tests and benchmarks.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillon)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "desktop coding agent that works with your own model-provider keys")
# The long description only: CPack puts the summary above it as the synopsis.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Quillon signs you in through its account site in the browser, works on one\n\
local project folder, and talks to the model provider of your choice\n\
(Anthropic, OpenAI, Gemini, Groq, Ollama or any OpenAI-compatible endpoint)\n\
with API keys kept in the system's credential store. The agent proposes\n\
whole-file edits, shown as line differences before they are written.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Quillon developers <dev@quillon.dev>")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends comes from the libraries the binary links (dpkg-shlibdeps, from dpkg-dev).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
