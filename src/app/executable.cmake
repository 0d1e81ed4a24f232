# The executable, defined after every program folder so all their targets exist.
add_executable(corvane-desktop ${CMAKE_CURRENT_LIST_DIR}/main.cpp ${CMAKE_CURRENT_LIST_DIR}/startup.cpp)
corvane_program_target(corvane-desktop)
target_link_libraries(corvane-desktop PRIVATE corvane_app corvane_http)
target_link_libraries(corvane-desktop PRIVATE
  corvane_bridge corvane_links corvane_menu corvane_updates
  corvane_shell_single_instance corvane_shell_url_scheme corvane_shell_opener
  corvane_shell_notifications corvane_shell_dialogs corvane_shell_updater)
set_target_properties(corvane-desktop PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
