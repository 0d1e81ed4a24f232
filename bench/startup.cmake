# The engine's floor: the least a GTK 3 + WebKitGTK 4.1 program does to show a page.
# The start-up benchmark (bench/startup/run.py) compares the program against it.
if(TARGET PkgConfig::GTK AND TARGET PkgConfig::WEBKIT)
  add_executable(startup-floor ${CMAKE_CURRENT_LIST_DIR}/startup/floor.cpp)
  target_link_libraries(startup-floor PRIVATE PkgConfig::GTK PkgConfig::WEBKIT corvane_warnings)
  set_target_properties(startup-floor PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endif()
