# Strict Base64: every accepted text is the one canonical encoding of its bytes.
add_executable(fuzz_base64 ${CMAKE_CURRENT_LIST_DIR}/base64_fuzz.cpp)
target_link_libraries(fuzz_base64 PRIVATE corvane_base64 corvane_warnings)
target_link_options(fuzz_base64 PRIVATE -fsanitize=fuzzer)
set_target_properties(fuzz_base64 PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
