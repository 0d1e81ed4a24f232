# Release manifest reader with its semantic-version and RFC 3339 parsers. Seeds: manifest_seeds/.
add_executable(fuzz_manifest ${CMAKE_CURRENT_LIST_DIR}/manifest_fuzz.cpp)
target_link_libraries(fuzz_manifest PRIVATE corvane_manifest corvane_warnings)
target_link_options(fuzz_manifest PRIVATE -fsanitize=fuzzer)
set_target_properties(fuzz_manifest PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
