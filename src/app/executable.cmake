# The program: a small launcher (GIO only) and the core library that it loads when no running
# instance takes the launch. Defined after every program folder so all their targets exist.

# The functions that a start runs come first in the core's code, side by side: the kernel maps the
# pages of a file around each one touched, so spread over the library they kept all of its code
# resident. tools/core_start_order.py writes the list; the link script places each function's
# own section (-ffunction-sections) in an output section before the rest of the code.
set(CORVANE_CORE_ORDER ${PROJECT_SOURCE_DIR}/src/app/core_start.order)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CORVANE_CORE_ORDER})
file(STRINGS ${CORVANE_CORE_ORDER} _start_functions REGEX "^[^#]")
list(TRANSFORM _start_functions REPLACE "^(.+)$" "    *(.text.\\1)")
list(JOIN _start_functions "\n" _start_functions)
set(CORVANE_CORE_LINK_SCRIPT ${CMAKE_BINARY_DIR}/core_start.ld)
file(GENERATE OUTPUT ${CORVANE_CORE_LINK_SCRIPT}
     CONTENT "SECTIONS\n{\n  .text.start : {\n${_start_functions}\n  }\n}\nINSERT BEFORE .text;\n")

# corvane_core(TARGET CONFIG DIR): a core built with the configuration library CONFIG, written to
# DIR as libcorvane-desktop-core.so.
function(corvane_core target config dir)
  add_library(${target} SHARED ${PROJECT_SOURCE_DIR}/src/app/startup.cpp)
  corvane_program_target(${target} app)
  target_link_libraries(${target} PRIVATE
    ${config} corvane_main_window corvane_http corvane_bridge corvane_links corvane_menu
    corvane_updates corvane_shell_single_instance corvane_shell_url_scheme corvane_shell_opener
    corvane_shell_notifications corvane_shell_dialogs corvane_shell_updater_facility
    corvane_start_failure)
  set(map ${PROJECT_SOURCE_DIR}/src/app/core.map)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME corvane-desktop-core
    LIBRARY_OUTPUT_DIRECTORY ${dir}
    # Only the entry is the library's interface; everything else binds inside it. The version
    # script hides what hidden visibility cannot: the C++ library's headers give their template
    # code default visibility, and the engine's libraries would otherwise bind to the core's copy.
    # These options replace the default ones, so the link leaves out unreached code here too.
    CXX_VISIBILITY_PRESET hidden
    LINK_OPTIONS "-Wl,--exclude-libs,ALL;-Wl,-z,now;-Wl,--version-script=${map};-Wl,--gc-sections;-Wl,-T,${CORVANE_CORE_LINK_SCRIPT}"
    LINK_DEPENDS "${map};${CORVANE_CORE_LINK_SCRIPT}")
endfunction()

corvane_core(corvane-desktop-core corvane_app ${CMAKE_BINARY_DIR})

# corvane_program(TARGET CONFIG DIR): the whole program in DIR, laid out as it is everywhere: the
# launcher, beside it a core built with the configuration library CONFIG, and the web process
# extension in its folder. TARGET builds it with everything else.
function(corvane_program target config dir)
  corvane_core(${target}-core ${config} ${dir})
  add_custom_command(
    OUTPUT ${dir}/corvane-desktop
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:corvane-desktop> ${dir}/corvane-desktop
    COMMAND ${CMAKE_COMMAND} -E create_symlink $<TARGET_FILE_DIR:corvane_web_process>
            ${dir}/corvane-web-process
    DEPENDS corvane-desktop corvane_web_process
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${dir}/corvane-desktop)
  add_dependencies(${target} ${target}-core)
endfunction()

# The libraries the core opens at first use, which the launcher checks for at start.
string(REPLACE ";" ":" _runtime_libraries "${CORVANE_RUNTIME_LIBRARIES}")
add_executable(corvane-desktop ${CMAKE_CURRENT_LIST_DIR}/main.cpp
               ${CMAKE_CURRENT_LIST_DIR}/runtime_libraries.cpp)
target_include_directories(corvane-desktop PRIVATE ${CORVANE_PROGRAM_INCLUDE}/app)
target_link_libraries(corvane-desktop PRIVATE corvane_handover corvane_start_failure
  corvane_runtime_library corvane_warnings ${CMAKE_DL_LIBS})
target_compile_definitions(corvane-desktop PRIVATE
  CORVANE_APP_ID="${CORVANE_APP_ID}"
  CORVANE_VERSION="${CORVANE_VERSION}"
  CORVANE_CORE_NAME="$<TARGET_FILE_NAME:corvane-desktop-core>"
  CORVANE_RUNTIME_LIBRARIES="${_runtime_libraries}")
add_dependencies(corvane-desktop corvane-desktop-core)
# The launcher finds the core by its run path: beside itself, in ../lib (the AppDir's layout), and
# in a build tree also where it was built, so a copy of the launcher elsewhere still starts.
set_target_properties(corvane-desktop PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
  BUILD_RPATH "$ORIGIN;$ORIGIN/../lib;${CMAKE_BINARY_DIR}"
  INSTALL_RPATH "$ORIGIN;$ORIGIN/../lib")
target_link_options(corvane-desktop PRIVATE "-Wl,--enable-new-dtags")
