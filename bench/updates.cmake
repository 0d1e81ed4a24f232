# The update flow's benchmark (bench/updates/run.py): the updater's own download throughput,
# measured by this program, against the program's while it tells the page of every piece.
if(TARGET corvane_updates)
  add_executable(updates-download-bench ${CMAKE_CURRENT_LIST_DIR}/updates/download_bench.cpp)
  target_link_libraries(updates-download-bench PRIVATE corvane_updates corvane_updater corvane_warnings)
  set_target_properties(updates-download-bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endif()
