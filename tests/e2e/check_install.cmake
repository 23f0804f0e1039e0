# Installs the build into a staging folder (DESTDIR) and checks what a desktop needs: both
# programs in bin, the desktop entry for "Open with" on images, the icon at every size, and the
# help page the Help buttons open.
#
#   cmake -DBUILD_DIR=<build> -DSTAGE_DIR=<scratch folder> -P check_install.cmake

foreach(variable BUILD_DIR STAGE_DIR)
  if(NOT ${variable})
    message(FATAL_ERROR "${variable} is not set")
  endif()
endforeach()

file(REMOVE_RECURSE "${STAGE_DIR}")
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env "DESTDIR=${STAGE_DIR}"
          ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix /usr
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${result}):\n${output}")
endif()

set(root "${STAGE_DIR}/usr")
set(missing "")
foreach(program Klipso2Flickr flickr-sandbox)
  if(NOT EXISTS "${root}/bin/${program}" OR IS_DIRECTORY "${root}/bin/${program}")
    list(APPEND missing "bin/${program}")
  endif()
endforeach()
set(files share/applications/klipso2flickr.desktop
          share/icons/hicolor/scalable/apps/klipso2flickr.svg
          share/doc/klipso2flickr/index.html
          share/doc/klipso2flickr/options-dialog.png)
foreach(size 16 32 48 128)
  list(APPEND files share/icons/hicolor/${size}x${size}/apps/klipso2flickr.png)
endforeach()
foreach(relative ${files})
  if(NOT EXISTS "${root}/${relative}")
    list(APPEND missing "${relative}")
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "not installed: ${missing}\ninstall output:\n${output}")
endif()

# The entry must hand the file to the program and name the image types it takes.
set(entry "${root}/share/applications/klipso2flickr.desktop")
file(READ "${entry}" content)
foreach(expected "Exec=Klipso2Flickr %f" "Icon=klipso2flickr" "Name=Klipso to Flickr")
  string(FIND "\n${content}" "\n${expected}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${entry} has no line \"${expected}\"")
  endif()
endforeach()
if(NOT content MATCHES "\nMimeType=([^\n]*)")
  message(FATAL_ERROR "${entry} has no MimeType")
endif()
set(types "${CMAKE_MATCH_1}")
foreach(type image/png image/jpeg image/gif image/bmp image/webp)
  string(FIND ";${types}" ";${type};" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${entry} does not list ${type} in MimeType")
  endif()
endforeach()

find_program(VALIDATOR desktop-file-validate)
if(VALIDATOR)
  execute_process(COMMAND "${VALIDATOR}" "${entry}" RESULT_VARIABLE result
                  OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0 OR output MATCHES "error:")
    message(FATAL_ERROR "desktop-file-validate rejects the entry:\n${output}")
  endif()
else()
  message(WARNING "desktop-file-validate is not installed (package desktop-file-utils): "
                  "the desktop entry was not validated")
endif()

file(REMOVE_RECURSE "${STAGE_DIR}")
message(STATUS "installed layout complete")
