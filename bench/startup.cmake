# The engine's floor: the least a GTK 3 + WebKitGTK 4.1 program does to show a page.
# The start-up benchmark (bench/startup/run.py) compares the program against it.
if(TARGET PkgConfig::GTK AND TARGET PkgConfig::WEBKIT)
  add_executable(startup-floor ${CMAKE_CURRENT_LIST_DIR}/startup/floor.cpp)
  target_link_libraries(startup-floor PRIVATE PkgConfig::GTK PkgConfig::WEBKIT corvane_warnings)
  set_target_properties(startup-floor PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endif()

# The benchmark's X watcher: when windows map and what they show, seen from outside.
pkg_check_modules(XWATCH IMPORTED_TARGET x11 xdamage)
if(XWATCH_FOUND)
  add_executable(startup-xwatch ${CMAKE_CURRENT_LIST_DIR}/startup/xwatch.c)
  target_link_libraries(startup-xwatch PRIVATE PkgConfig::XWATCH corvane_warnings)
  set_target_properties(startup-xwatch PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endif()
