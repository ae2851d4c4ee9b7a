# Fetches Debian's source package of libcdio with apt-get source and unpacks its upstream
# tarball, once its SHA-256 is the one the package's .dsc gives. Run by cmake -P:
#   -DVERSION=2.1.0-4 -DDOWNLOAD_DIR=... -DSOURCE_DIR=...
# The archive may lack the package's Debian part, so that apt reports a failure after
# fetching all that is needed here: what counts is what arrived, not apt's status.
foreach(variable VERSION DOWNLOAD_DIR SOURCE_DIR)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "libcdio-source.cmake needs -D${variable}=...")
  endif()
endforeach()

# A folder of its own for apt-get, emptied first; the step itself runs in DOWNLOAD_DIR.
set(DOWNLOAD_DIR ${DOWNLOAD_DIR}/apt)
file(REMOVE_RECURSE ${DOWNLOAD_DIR})
file(MAKE_DIRECTORY ${DOWNLOAD_DIR})
execute_process(
  COMMAND apt-get source --download-only libcdio=${VERSION}
  WORKING_DIRECTORY ${DOWNLOAD_DIR}
  OUTPUT_FILE ${DOWNLOAD_DIR}/apt-get.log
  ERROR_FILE ${DOWNLOAD_DIR}/apt-get.log
  RESULT_VARIABLE apt_status)

# The version without its epoch names the .dsc.
string(REGEX REPLACE "^[0-9]+:" "" file_version ${VERSION})
set(dsc ${DOWNLOAD_DIR}/libcdio_${file_version}.dsc)
if(NOT EXISTS ${dsc})
  file(READ ${DOWNLOAD_DIR}/apt-get.log apt_log)
  message(FATAL_ERROR "apt-get source gave no ${dsc} (status ${apt_status}); "
    "tools/install-deps makes the source package reachable.\n${apt_log}")
endif()

# The upstream tarball is the .dsc's .orig.tar.* line of its Checksums-Sha256 field.
file(READ ${dsc} dsc_text)
string(REGEX MATCH "\nChecksums-Sha256:\n(( [^\n]*\n)+)" checksums "${dsc_text}")
string(REGEX MATCH " ([0-9a-f]+) [0-9]+ (libcdio_[^ \n]+\\.orig\\.tar\\.[a-z0-9]+)\n"
  tarball_line "${CMAKE_MATCH_1}")
if(tarball_line STREQUAL "")
  message(FATAL_ERROR "${dsc} names no upstream tarball with a SHA-256")
endif()
set(wanted_sha256 ${CMAKE_MATCH_1})
set(tarball ${DOWNLOAD_DIR}/${CMAKE_MATCH_2})
if(NOT EXISTS ${tarball})
  message(FATAL_ERROR "apt-get source did not fetch ${tarball} (status ${apt_status})")
endif()
file(SHA256 ${tarball} sha256)
if(NOT sha256 STREQUAL wanted_sha256)
  message(FATAL_ERROR "${tarball} has SHA-256 ${sha256}; its .dsc says ${wanted_sha256}")
endif()

file(REMOVE_RECURSE ${SOURCE_DIR})
set(unpacked ${DOWNLOAD_DIR}/unpacked)
file(ARCHIVE_EXTRACT INPUT ${tarball} DESTINATION ${unpacked})
file(GLOB top LIST_DIRECTORIES true ${unpacked}/*)
list(LENGTH top count)
if(NOT count EQUAL 1 OR NOT IS_DIRECTORY ${top})
  message(FATAL_ERROR "${tarball} does not hold one folder")
endif()
file(RENAME ${top} ${SOURCE_DIR})
file(REMOVE_RECURSE ${unpacked})
message(STATUS "libcdio ${VERSION}: ${tarball} checked against its .dsc and unpacked")
