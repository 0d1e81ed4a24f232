# URL parser: parse and serialise every input of the conformance data, and the permission check's
# typical page address.
find_package(benchmark REQUIRED)
add_executable(bench_url ${CMAKE_CURRENT_LIST_DIR}/url/url_bench.cpp)
target_link_libraries(bench_url PRIVATE corvane_url nlohmann_json::nlohmann_json benchmark::benchmark corvane_warnings)
target_compile_definitions(bench_url PRIVATE CORVANE_URL_TESTDATA="${CMAKE_SOURCE_DIR}/../shared/testdata/url")
set_target_properties(bench_url PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
