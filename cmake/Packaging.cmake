# The program's Debian package (scripts/package.sh builds and checks it): the program's
# component only, without the sandbox service, its library dependencies computed by
# dpkg-shlibdeps from the shared libraries the program is linked with.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME klipso2flickr)
set(CPACK_PACKAGE_VENDOR Vantorix)
# Lines of at most 80 characters, as dpkg shows them.
set(CPACK_PACKAGE_DESCRIPTION
  "Klipso to Flickr takes one screen capture and publishes it on Flickr. A
screen-capture tool, a file manager's Open With or a key-bound script hands it
the capture; the program uploads it with a title, description, tags and
privacy, files it into a photoset and puts its link on the clipboard: the image
or page address, an HTML snippet, or Markdown or BBCode.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Vantorix <klipso2flickr@vantorix.com>")

# A native package's changelog: this version's release, dated as the project says.
execute_process(COMMAND date -u -R -d "${KLIPSO_RELEASE_DATE} 12:00"
  OUTPUT_VARIABLE KLIPSO_RELEASE_TIME OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
configure_file(${PROJECT_SOURCE_DIR}/data/changelog.in ${PROJECT_BINARY_DIR}/changelog @ONLY)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/changelog.gz
  COMMAND gzip -9 -n -f -k ${PROJECT_BINARY_DIR}/changelog
  DEPENDS ${PROJECT_BINARY_DIR}/changelog VERBATIM)
add_custom_target(klipso2flickr_changelog DEPENDS ${PROJECT_BINARY_DIR}/changelog.gz)
if(TARGET Klipso2Flickr)
  add_dependencies(Klipso2Flickr klipso2flickr_changelog)
  install(FILES ${PROJECT_BINARY_DIR}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/klipso2flickr)
endif()

set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Programs it starts: wl-copy keeps the link on Wayland's clipboard, xdg-open opens pages, and
# Qt's Wayland platform draws its windows there.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland, wl-clipboard, xdg-utils")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};program;/")
include(CPack)
