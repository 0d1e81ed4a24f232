# Minisign key and signature files and verification. An input is a public-key file, a NUL, a
# signature file, a NUL and the signed data; the seed corpus is made with the minisign program.
add_executable(fuzz_minisign ${CMAKE_CURRENT_LIST_DIR}/minisign_fuzz.cpp)
target_link_libraries(fuzz_minisign PRIVATE corvane_minisign corvane_base64 corvane_warnings)
target_link_options(fuzz_minisign PRIVATE -fsanitize=fuzzer)
set_target_properties(fuzz_minisign PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
