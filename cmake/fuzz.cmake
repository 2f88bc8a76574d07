# libFuzzer targets over the display-free core, built with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer. Configure a build folder of its own with clang and QUILLON_FUZZ=ON;
# `make fuzz` and `make test-fuzz` run them through fuzz/run.sh.
include_guard(GLOBAL)

if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "QUILLON_FUZZ needs clang (libFuzzer): configure with CC=clang CXX=clang++")
endif()

set(QUILLON_FUZZ_SANITIZERS address,undefined)

# A copy of the core with coverage instrumentation, so the fuzzers see into it; the ordinary
# app_core stays uninstrumented for the tests and benchmarks of the same build folder.
add_library(app_core_fuzz STATIC ${CORE_SOURCES})
target_include_directories(app_core_fuzz PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(app_core_fuzz
  PUBLIC nlohmann_json::nlohmann_json PkgConfig::BROTLI Threads::Threads)
target_compile_options(app_core_fuzz PUBLIC
  -fsanitize=fuzzer-no-link,${QUILLON_FUZZ_SANITIZERS}
  -fno-sanitize-recover=all -fno-omit-frame-pointer)
target_link_options(app_core_fuzz PUBLIC -fsanitize=${QUILLON_FUZZ_SANITIZERS})

file(GLOB FUZZ_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/fuzz/*_fuzzer.cpp)
add_custom_target(fuzzers)
foreach(fuzz_source ${FUZZ_SOURCES})
  get_filename_component(fuzz_name ${fuzz_source} NAME_WE)
  add_executable(${fuzz_name} ${fuzz_source})
  target_link_libraries(${fuzz_name} PRIVATE app_core_fuzz)
  target_compile_options(${fuzz_name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${fuzz_name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${fuzz_name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  add_dependencies(fuzzers ${fuzz_name})
endforeach()
