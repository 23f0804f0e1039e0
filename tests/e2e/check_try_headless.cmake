# Runs scripts/try.sh as on a machine without a display: it must upload the sample capture to the
# sandbox on its own, print the photo's link, end with status 0 and say how to try it on a
# desktop. It builds nothing new here: the build folder is this one, already built.
#
#   cmake -DSOURCE_DIR=<source> -DBUILD_DIR=<build> -P check_try_headless.cmake

foreach(variable SOURCE_DIR BUILD_DIR)
  if(NOT ${variable})
    message(FATAL_ERROR "${variable} is not set")
  endif()
endforeach()

execute_process(
  COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY
          --unset=DBUS_SESSION_BUS_ADDRESS --unset=XDG_RUNTIME_DIR --unset=QT_QPA_PLATFORM
          "KLIPSO_BUILD_DIR=${BUILD_DIR}" KLIPSO_SKIP_INSTALL_DEPS=1
          "${SOURCE_DIR}/scripts/try.sh"
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors TIMEOUT 170)
set(all "stdout:\n${output}\nstderr:\n${errors}")
if(NOT result STREQUAL "0")
  message(FATAL_ERROR "try.sh ended with ${result}\n${all}")
endif()
# Standard output is the link alone: the photo page of the try-out user.
if(NOT output MATCHES "^http://127\\.0\\.0\\.1:[0-9]+/photos/12037949754@N01/[0-9]+\n$")
  message(FATAL_ERROR "standard output is not the photo link alone\n${all}")
endif()
foreach(expected "No display found" "ended with exit status 0" "in a desktop session")
  string(FIND "${errors}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "try.sh did not say \"${expected}\"\n${all}")
  endif()
endforeach()
message(STATUS "headless try run uploaded and printed the link")
