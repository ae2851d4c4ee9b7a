# libiso9660 and the libcdio it stands on, compiled for MinGW from the source package of
# the libiso9660 this machine's Linux build uses, so that the Windows command line reads
# filesystems, and cue sheets with libcdio's own cue reader (its bincue image driver, part
# of the library), as the Linux one does. Static, as the rest of the Windows programs. Built
# once into the build folder; a later build finds it there.
include(ExternalProject)
include(ProcessorCount)

execute_process(COMMAND dpkg-query -W -f=\${source:Version} libiso9660-dev
  OUTPUT_VARIABLE libcdio_version RESULT_VARIABLE status ERROR_QUIET)
if(NOT status EQUAL 0 OR libcdio_version STREQUAL "")
  message(FATAL_ERROR "libiso9660-dev is not installed; tools/install-deps installs it")
endif()

set(libcdio_prefix ${PROJECT_BINARY_DIR}/libcdio)
set(libcdio_install ${libcdio_prefix}/install)
ProcessorCount(cores)
if(cores EQUAL 0 OR cores GREATER 8)
  set(cores 8)
endif()

# Only the libraries: no programs, no drive access, no C++ wrappers.
ExternalProject_Add(libcdio_mingw
  PREFIX ${libcdio_prefix}
  DOWNLOAD_DIR ${libcdio_prefix}/download
  INSTALL_DIR ${libcdio_install}
  DOWNLOAD_COMMAND ${CMAKE_COMMAND} -DVERSION=${libcdio_version} -DDOWNLOAD_DIR=<DOWNLOAD_DIR>
    -DSOURCE_DIR=<SOURCE_DIR> -P ${CMAKE_CURRENT_LIST_DIR}/libcdio-source.cmake
  CONFIGURE_COMMAND <SOURCE_DIR>/configure --host=${MINGW_PREFIX} --prefix=<INSTALL_DIR>
    --disable-shared --enable-static --disable-cxx --disable-example-progs
    --without-cd-drive --without-cd-info --without-cd-read --without-cdda-player
    --without-iso-info --without-iso-read --disable-cddb --disable-vcd-info
  BUILD_COMMAND make -j${cores} -C lib
  INSTALL_COMMAND make -C lib install COMMAND make -C include install
  BUILD_BYPRODUCTS <INSTALL_DIR>/lib/libiso9660.a <INSTALL_DIR>/lib/libcdio.a
  LOG_DOWNLOAD ON LOG_CONFIGURE ON LOG_BUILD ON LOG_INSTALL ON LOG_OUTPUT_ON_FAILURE ON)

# The headers' folder is named before the build makes it.
file(MAKE_DIRECTORY ${libcdio_install}/include)
add_library(libiso9660_mingw INTERFACE)
target_include_directories(libiso9660_mingw INTERFACE ${libcdio_install}/include)
# libcdio's Windows drive code calls WINMM, a system library; nothing here uses that code.
target_link_libraries(libiso9660_mingw INTERFACE
  ${libcdio_install}/lib/libiso9660.a ${libcdio_install}/lib/libcdio.a winmm)
add_dependencies(libiso9660_mingw libcdio_mingw)
