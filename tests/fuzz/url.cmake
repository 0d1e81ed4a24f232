# URL parser: arbitrary bytes with and without a base; the serialisation must parse back to itself.
add_executable(fuzz_url ${CMAKE_CURRENT_LIST_DIR}/url_fuzz.cpp)
target_link_libraries(fuzz_url PRIVATE corvane_url corvane_warnings)
target_link_options(fuzz_url PRIVATE -fsanitize=fuzzer)
set_target_properties(fuzz_url PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
