# libFuzzer targets over the display-free core, in the clang build under AddressSanitizer and
# UndefinedBehaviorSanitizer that also runs the core tests (`make test-asan`); CMakeLists.txt
# gives the whole build the fuzzers' coverage instrumentation. `make fuzz` and `make test-fuzz`
# run them through fuzz/run.sh.
include_guard(GLOBAL)

file(GLOB FUZZ_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/fuzz/*_fuzzer.cpp)
add_custom_target(fuzzers)
foreach(fuzz_source ${FUZZ_SOURCES})
  get_filename_component(fuzz_name ${fuzz_source} NAME_WE)
  add_executable(${fuzz_name} ${fuzz_source})
  target_link_libraries(${fuzz_name} PRIVATE app_core)
  target_compile_options(${fuzz_name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${fuzz_name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${fuzz_name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  add_dependencies(fuzzers ${fuzz_name})
endforeach()
