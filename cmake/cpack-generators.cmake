# Read by cpack for each package it makes: the Debian package alone carries the files of
# the "debian" install component (its copyright and changelog); the tarball goes without.
if(CPACK_GENERATOR STREQUAL "TGZ")
  list(GET CPACK_INSTALL_CMAKE_PROJECTS 0 build_dir)
  set(CPACK_INSTALL_CMAKE_PROJECTS "${build_dir};sectorsmith;Unspecified;/")
endif()
