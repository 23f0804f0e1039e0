# Installs the build into a temporary prefix and checks it as a Linux desktop and a packager see
# it: the programs, the desktop entry for "Open with" on images, the icon at every size, the
# AppStream metadata, the manual page, the help page and the documents; then runs the installed
# program: --help and --version without a display or a configuration, and a silent upload to the
# sandbox whose link its helpers keep on the clipboard and announce, started from the prefix.
# Last, the Debian package: built with CPack, its contents listed, unpacked into an empty folder
# and run from there.
#
#   cmake -DSOURCE_DIR=<source> -DBUILD_DIR=<build> -DSTAGE_DIR=<scratch folder>
#         -DVERSION=<project version> [-DNOTIFICATION_SERVER=<program>] -P check_install.cmake

foreach(variable SOURCE_DIR BUILD_DIR STAGE_DIR VERSION)
  if(NOT ${variable})
    message(FATAL_ERROR "${variable} is not set")
  endif()
endforeach()

set(doc share/doc/klipso2flickr)
set(metainfo share/metainfo/com.vantorix.klipso2flickr.metainfo.xml)
set(man_page share/man/man1/klipso2flickr.1.gz)
# What the program needs on a desktop, relative to the prefix.
set(program_files bin/Klipso2Flickr share/applications/klipso2flickr.desktop
  share/icons/hicolor/scalable/apps/klipso2flickr.svg ${metainfo} ${man_page}
  share/man/man1/Klipso2Flickr.1.gz ${doc}/index.html ${doc}/options-dialog.png
  ${doc}/README.md ${doc}/capture-tools.md ${doc}/LICENSE ${doc}/copyright ${doc}/changelog.gz)
foreach(size 16 32 48 128)
  list(APPEND program_files share/icons/hicolor/${size}x${size}/apps/klipso2flickr.png)
endforeach()

function(run_checked what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output
    ERROR_VARIABLE errors)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed (${result}):\n${output}\n${errors}")
  endif()
  set(output "${output}" PARENT_SCOPE)
  set(errors "${errors}" PARENT_SCOPE)
endfunction()

function(require_tool variable program package)
  find_program(${variable} ${program})
  if(NOT ${variable})
    message(FATAL_ERROR "${program} is missing (package ${package}; scripts/install-deps.sh "
                        "installs it)")
  endif()
endfunction()

file(REMOVE_RECURSE "${STAGE_DIR}")
set(prefix "${STAGE_DIR}/prefix")
run_checked("cmake --install" ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}")

set(missing "")
foreach(relative ${program_files} bin/flickr-sandbox)
  if(NOT EXISTS "${prefix}/${relative}" OR IS_DIRECTORY "${prefix}/${relative}")
    list(APPEND missing "${relative}")
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "not installed: ${missing}")
endif()

# The entry must hand the files (one or several) to the program and name the image types it takes.
set(entry "${prefix}/share/applications/klipso2flickr.desktop")
file(READ "${entry}" content)
foreach(expected "Exec=Klipso2Flickr %F" "Icon=klipso2flickr" "Name=Klipso to Flickr")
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
require_tool(DESKTOP_FILE_VALIDATE desktop-file-validate desktop-file-utils)
run_checked("desktop-file-validate" "${DESKTOP_FILE_VALIDATE}" "${entry}")
if(output MATCHES "error:")
  message(FATAL_ERROR "desktop-file-validate rejects the entry:\n${output}")
endif()

# The software centres' metadata: valid without looking anything up on the network, this
# version's release, and the entry it launches.
require_tool(APPSTREAMCLI appstreamcli appstream)
run_checked("appstreamcli validate" "${APPSTREAMCLI}" validate --no-net "${prefix}/${metainfo}")
file(READ "${prefix}/${metainfo}" content)
foreach(expected "<release version=\"${VERSION}\" date=\"[0-9-]+\">"
        "<launchable type=\"desktop-id\">klipso2flickr.desktop</launchable>"
        "<content_rating type=\"oars-1.1\"" "<screenshot type=\"default\">")
  if(NOT content MATCHES "${expected}")
    message(FATAL_ERROR "${metainfo} does not hold ${expected}:\n${content}")
  endif()
endforeach()
string(REGEX MATCHALL "<image>[^<]*</image>" images "${content}")
if(NOT images)
  message(FATAL_ERROR "${metainfo} names no screenshot")
endif()
foreach(image ${images})
  if(NOT image MATCHES "^<image>https://[^<]+\\.png</image>$")
    message(FATAL_ERROR "${metainfo}: a screenshot is not a picture's https address: ${image}")
  endif()
endforeach()

# The manual page renders without a warning, at a terminal's width, under both names, and tells
# of every environment variable the program reads.
require_tool(MAN man man-db)
foreach(page ${man_page} share/man/man1/Klipso2Flickr.1.gz)
  run_checked("man -l ${page}" ${CMAKE_COMMAND} -E env MANWIDTH=80 LC_ALL=C.UTF-8
    "${MAN}" --warnings -l "${prefix}/${page}")
  if(NOT errors STREQUAL "")
    message(FATAL_ERROR "man warns about ${page}:\n${errors}")
  endif()
endforeach()
set(manual "${output}")
foreach(section "RUN MODES" "OPTIONS" "ENVIRONMENT" "FILES" "EXIT STATUS" "EXAMPLES")
  string(FIND "${manual}" "\n${section}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the manual page has no section ${section}")
  endif()
endforeach()
file(GLOB_RECURSE sources "${SOURCE_DIR}/src/*.cpp" "${SOURCE_DIR}/src/*.h")
set(variables "")
foreach(source ${sources})
  file(STRINGS "${source}" lines REGEX "KLIPSO2FLICKR_[A-Z_]+")
  string(REGEX MATCHALL "KLIPSO2FLICKR_[A-Z_]+" found "${lines}")
  list(APPEND variables ${found})
endforeach()
list(REMOVE_DUPLICATES variables)
if(NOT variables)
  message(FATAL_ERROR "no KLIPSO2FLICKR_ variable found in ${SOURCE_DIR}/src")
endif()
foreach(variable ${variables})
  string(FIND "${manual}" "\n       ${variable}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the manual page's ENVIRONMENT does not tell of ${variable}")
  endif()
endforeach()

# --help and --version answer with status 0 without a display, a session or a configuration.
function(check_answers program)
  set(clean ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY
    --unset=DBUS_SESSION_BUS_ADDRESS --unset=XDG_RUNTIME_DIR --unset=QT_QPA_PLATFORM
    "HOME=${STAGE_DIR}/nobody" "XDG_CONFIG_HOME=${STAGE_DIR}/nobody"
    --unset=KLIPSO2FLICKR_API_KEY --unset=KLIPSO2FLICKR_SHARED_SECRET)
  run_checked("${program} --version" ${clean} "${program}" --version)
  if(NOT output STREQUAL "Klipso2Flickr (Klipso to Flickr) ${VERSION}\n")
    message(FATAL_ERROR "${program} --version printed \"${output}\"${errors}")
  endif()
  run_checked("${program} --help" ${clean} "${program}" --help)
  if(NOT output MATCHES "^Usage: Klipso2Flickr " OR NOT output MATCHES "klipso2flickr\n$")
    message(FATAL_ERROR "${program} --help printed \"${output}\"${errors}")
  endif()
endfunction()

# A silent upload with the installed program, whose helpers must come from where it is.
function(check_upload program sandbox scratch)
  run_checked("the silent upload of ${program}" bash
    "${SOURCE_DIR}/tests/e2e/installed_upload.sh" "${program}" "${sandbox}"
    "${SOURCE_DIR}/docs/sample-capture.png" "${scratch}" ${NOTIFICATION_SERVER})
endfunction()

check_answers("${prefix}/bin/Klipso2Flickr")
check_upload("${prefix}/bin/Klipso2Flickr" "${prefix}/bin/flickr-sandbox" "${STAGE_DIR}/run")

# The Debian package: the program's files under /usr and not the sandbox service, its library
# dependencies computed, runnable once unpacked into an empty folder. lintian's verdict is left
# to scripts/package.sh, which builds with Debian's hardening flags.
require_tool(CPACK cpack cmake)
require_tool(DPKG_DEB dpkg-deb dpkg)
run_checked("cpack" "${CPACK}" --config "${BUILD_DIR}/CPackConfig.cmake" -B "${STAGE_DIR}/package")
file(GLOB packages "${STAGE_DIR}/package/klipso2flickr_${VERSION}_*.deb")
list(LENGTH packages count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "cpack made no single package klipso2flickr_${VERSION}:\n${output}")
endif()
run_checked("dpkg-deb -c" "${DPKG_DEB}" --contents "${packages}")
set(listing "${output}")
foreach(relative ${program_files})
  string(FIND "${listing}" " ./usr/${relative}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the package lacks /usr/${relative}:\n${listing}")
  endif()
endforeach()
string(FIND "${listing}" "flickr-sandbox" at)
if(NOT at EQUAL -1)
  message(FATAL_ERROR "the package holds the sandbox service:\n${listing}")
endif()
run_checked("dpkg-deb --field" "${DPKG_DEB}" --field "${packages}" Version Depends)
if(NOT output MATCHES "Version: ${VERSION}\n" OR NOT output MATCHES "libqt6widgets6"
   OR NOT output MATCHES "libcurl")
  message(FATAL_ERROR "the package's version or dependencies are wrong:\n${output}")
endif()
set(root "${STAGE_DIR}/root")
run_checked("dpkg-deb -x" "${DPKG_DEB}" -x "${packages}" "${root}")
check_answers("${root}/usr/bin/Klipso2Flickr")
check_upload("${root}/usr/bin/Klipso2Flickr" "${prefix}/bin/flickr-sandbox" "${STAGE_DIR}/run")

file(REMOVE_RECURSE "${STAGE_DIR}")
message(STATUS "installed layout and package complete")
