# Update package download + signature verification against `curl -o /dev/null` plus `minisign -V`,
# over the local HTTPS release server running as its own process.
find_package(benchmark REQUIRED)
if(NOT TARGET corvane_release_server)
  add_subdirectory(${PROJECT_SOURCE_DIR}/tests/support/release_server ${CMAKE_BINARY_DIR}/tests/support/release_server)
endif()
add_executable(bench_updater ${CMAKE_CURRENT_LIST_DIR}/updater/updater_bench.cpp)
target_link_libraries(bench_updater PRIVATE corvane_updater corvane_base64 benchmark::benchmark corvane_warnings)
target_compile_definitions(bench_updater PRIVATE CORVANE_RELEASE_SERVER="$<TARGET_FILE:release-server>")
add_dependencies(bench_updater release-server)
set_target_properties(bench_updater PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
