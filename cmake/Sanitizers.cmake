# Instrumented builds for the sanitizer runs of the tests (scripts/sanitize.sh). Each run has its
# own build folder; these options apply to every target in it, third-party headers included.
set(KLIPSO_SANITIZE "" CACHE STRING
  "Sanitizers for every target: address,undefined or thread; empty for none")
option(KLIPSO_FUZZ "Build the libFuzzer targets in tests/fuzz/ (clang only)" OFF)

if(KLIPSO_SANITIZE)
  # Any report fails the run: UBSan stops at its first finding instead of carrying on.
  add_compile_options(-fsanitize=${KLIPSO_SANITIZE} -fno-sanitize-recover=all
    -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${KLIPSO_SANITIZE})
endif()

if(KLIPSO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "KLIPSO_FUZZ needs clang, whose libFuzzer the fuzz targets link")
  endif()
  # Coverage feedback from our libraries too, not only from the fuzz targets themselves; the
  # other programs of the build run as usual.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
