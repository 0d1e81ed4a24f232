# The round trip of a page call: the program's bridge against the engine's floor
# (bench/bridge/run.py compares them).
if(TARGET PkgConfig::GTK AND TARGET PkgConfig::WEBKIT)
  add_executable(bridge-floor ${CMAKE_CURRENT_LIST_DIR}/bridge/floor.cpp)
  target_link_libraries(bridge-floor PRIVATE PkgConfig::GTK PkgConfig::WEBKIT corvane_warnings)
  set_target_properties(bridge-floor PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endif()
