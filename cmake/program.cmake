# Program folders point one way, as the layers below them do. Each folder sees its own headers,
# those of the folders it builds on (as "main_window/...", "updates/..."), and the shell and
# libraries; a folder never sees one above it, so an include that points up fails to compile.
set(CORVANE_PROGRAM_FOLDERS main_window updates bridge menu links app)
set(corvane_sees_main_window)
set(corvane_sees_updates main_window)
set(corvane_sees_bridge main_window)
set(corvane_sees_menu main_window updates)
set(corvane_sees_links main_window)
set(corvane_sees_app main_window updates bridge menu links)

set(CORVANE_PROGRAM_INCLUDE ${CMAKE_BINARY_DIR}/include-programs)
foreach(folder ${CORVANE_PROGRAM_FOLDERS})
  set(root ${CORVANE_PROGRAM_INCLUDE}/${folder})
  file(MAKE_DIRECTORY ${root})
  foreach(seen ${folder} ${corvane_sees_${folder}})
    if(NOT IS_SYMLINK ${root}/${seen})
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${seen} ${root}/${seen} SYMBOLIC)
    endif()
  endforeach()
endforeach()

# `folder` is the program folder whose sources the target builds.
function(corvane_program_target target folder)
  if(NOT folder IN_LIST CORVANE_PROGRAM_FOLDERS)
    message(FATAL_ERROR "${folder} is not a program folder")
  endif()
  target_include_directories(${target} PUBLIC ${CORVANE_PROGRAM_INCLUDE}/${folder})
  target_link_libraries(${target} PUBLIC corvane_shell PRIVATE corvane_warnings)
endfunction()

# The program reaches windows, pages and the main loop only through the shell's API: no program
# folder calls the engine, the toolkit or the main loop itself. The launcher (app/main.cpp) is
# not part of the program that the shell runs.
set(corvane_shell_only_calls "webkit_[a-z_]+ *\\(|gtk_[a-z_]+ *\\(|g_idle_add|g_timeout_add|g_main_context_|g_main_loop_")
foreach(folder ${CORVANE_PROGRAM_FOLDERS})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${folder}/*.cpp
       ${PROJECT_SOURCE_DIR}/src/${folder}/*.hpp)
  list(REMOVE_ITEM sources ${PROJECT_SOURCE_DIR}/src/app/main.cpp)
  foreach(source ${sources})
    file(STRINGS ${source} calls REGEX "${corvane_shell_only_calls}")
    if(calls)
      message(FATAL_ERROR "${source} calls past the shell: ${calls}")
    endif()
  endforeach()
endforeach()
