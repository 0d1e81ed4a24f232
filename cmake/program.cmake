# Program folders (app, bridge, updates, links, menu) see each other as "app/...", "links/..."
# and the shell and libraries below them; the shell never sees them.
set(CORVANE_PROGRAM_INCLUDE ${CMAKE_BINARY_DIR}/include-program)
file(MAKE_DIRECTORY ${CORVANE_PROGRAM_INCLUDE})
foreach(layer app bridge updates links menu)
  if(NOT EXISTS ${CORVANE_PROGRAM_INCLUDE}/${layer})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${layer} ${CORVANE_PROGRAM_INCLUDE}/${layer} SYMBOLIC)
  endif()
endforeach()
function(corvane_program_target target)
  target_include_directories(${target} PUBLIC ${CORVANE_PROGRAM_INCLUDE})
  target_link_libraries(${target} PUBLIC corvane_shell PRIVATE corvane_warnings)
endfunction()
