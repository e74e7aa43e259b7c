# The vellamor_demo test fixture: builds the demo project afresh into
# DIR/projects with a private HOME and no display.
#   cmake -DVELLAMOR=<the program> -DDIR=<folder> -P build_demo.cmake
file(REMOVE_RECURSE "${DIR}")
file(MAKE_DIRECTORY "${DIR}/home")
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY "HOME=${DIR}/home" "XDG_CONFIG_HOME=${DIR}/home/.config"
          "XDG_DATA_HOME=${DIR}/home/.local/share" "XDG_CACHE_HOME=${DIR}/home/.cache"
          "${VELLAMOR}" demo --dir "${DIR}/projects"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "vellamor demo ended with ${status}")
endif()
