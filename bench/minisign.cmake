# Minisign verification of a 256 MiB package in memory, for both signature algorithms, beside
# the minisign program verifying the same file.
find_package(benchmark REQUIRED)
find_program(MINISIGN_PROGRAM minisign)
add_executable(bench_minisign ${CMAKE_CURRENT_LIST_DIR}/minisign/minisign_bench.cpp)
target_link_libraries(bench_minisign PRIVATE corvane_minisign corvane_base64 benchmark::benchmark corvane_warnings)
target_compile_definitions(bench_minisign PRIVATE MINISIGN_PROGRAM="${MINISIGN_PROGRAM}")
set_target_properties(bench_minisign PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
