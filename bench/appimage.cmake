# AppImage size and start-up (exec -> the page's load event) against the bare program.
# The generated launcher lands in build/bench so that `./dev bench` runs it with the others.
if(TARGET corvane-desktop AND TARGET corvane_appimage_runtime)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/bench/appimage-startup
    CONTENT "#!/bin/sh\nexec /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/appimage/run.py --build-dir ${CMAKE_BINARY_DIR} \"$@\"\n"
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endif()
