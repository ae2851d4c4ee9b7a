# What `cmake --install` puts in place, and the packages CPack makes of it: a Debian
# package and a tarball on Linux, a zip on Windows. The programs install themselves
# where they are built (src/ui/...); the rest is here.
include(GNUInstallDirs)

if(WIN32)
  # A folder to unzip anywhere: both programs side by side, with the licence and README.
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
  # Linked without symbols (half of each program is the static libraries' debugging
  # information), so that the zip holds the very programs built and tested under Wine.
  if(MINGW)
    target_link_options(sectorsmith PRIVATE -s)
    target_link_options(sectorsmith-cli PRIVATE -s)
  endif()
else()
  # Manual pages, their version filled in and compressed as Debian keeps them.
  find_program(GZIP gzip REQUIRED)
  set(man_pages)
  foreach(page sectorsmith.1 sectorsmith-cli.1)
    set(VERSION ${PROJECT_VERSION})
    configure_file(${PROJECT_SOURCE_DIR}/docs/man/${page}
      ${PROJECT_BINARY_DIR}/man/${page} @ONLY)
    add_custom_command(
      OUTPUT ${PROJECT_BINARY_DIR}/man/${page}.gz
      COMMAND ${GZIP} -9 -n -c ${PROJECT_BINARY_DIR}/man/${page} > ${PROJECT_BINARY_DIR}/man/${page}.gz
      DEPENDS ${PROJECT_BINARY_DIR}/man/${page}
      COMMENT "Compressing the manual page ${page}")
    list(APPEND man_pages ${PROJECT_BINARY_DIR}/man/${page}.gz)
  endforeach()
  add_custom_target(man_pages ALL DEPENDS ${man_pages})
  install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

  # Desktop integration: the menu entry, its icon at every size, the .ppj file type.
  install(FILES ${PROJECT_SOURCE_DIR}/res/sectorsmith.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  foreach(size 16 24 32 48 64 128 256)
    install(FILES ${PROJECT_SOURCE_DIR}/res/icons/${size}.png
      DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
      RENAME sectorsmith.png)
  endforeach()
  install(FILES ${PROJECT_SOURCE_DIR}/res/sectorsmith.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  install(FILES ${PROJECT_SOURCE_DIR}/res/sectorsmith-mime.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages RENAME sectorsmith.xml)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/README.md
    DESTINATION ${CMAKE_INSTALL_DOCDIR})

  # What Debian wants beside them, in the Debian package alone (see cpack-generators.cmake):
  # the machine-readable copyright, the package's changelog, whose latest entry must be
  # this very version, and lintian's overrides.
  set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
  set(debian_version ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})
  file(STRINGS ${PROJECT_SOURCE_DIR}/res/debian/changelog latest LIMIT_COUNT 1)
  if(NOT latest MATCHES "^sectorsmith \\(${debian_version}\\) ")
    message(FATAL_ERROR "res/debian/changelog begins with \"${latest}\", "
      "not with an entry for ${debian_version}")
  endif()
  add_custom_command(
    OUTPUT ${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/debian
    COMMAND ${GZIP} -9 -n -c ${PROJECT_SOURCE_DIR}/res/debian/changelog
      > ${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz
    DEPENDS ${PROJECT_SOURCE_DIR}/res/debian/changelog
    COMMENT "Compressing the Debian changelog")
  add_custom_target(debian_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz)
  install(FILES ${PROJECT_SOURCE_DIR}/res/debian/copyright
    ${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz
    DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian)
  install(FILES ${PROJECT_SOURCE_DIR}/res/debian/lintian-overrides
    DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME sectorsmith COMPONENT debian)
  set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack-generators.cmake)

  set(CPACK_GENERATOR DEB TGZ)
  # The programs are built with debugging information; the packages carry them without.
  set(CPACK_STRIP_FILES ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  # Library dependencies worked out from the programs themselves.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The long description under the summary; CPack indents its lines, which Debian's
  # tools then show within 80 columns.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION [=[
sectorsmith makes patch files in the PPF 2.0 and 3.0 layouts that insert
whole files into CD images, at a sector of an ISO or raw BIN image or at a
byte offset. It comes as a dialog (sectorsmith) and as a command line for
scripts (sectorsmith-cli), which also reads patches, projects and the files
of an image's ISO 9660 filesystem, as text or JSON.]=])
endif()

set(CPACK_PACKAGE_NAME sectorsmith)
set(CPACK_PACKAGE_VENDOR "sectorsmith")
set(CPACK_PACKAGE_CONTACT
  "sectorsmith maintainers <maintainers@users.noreply.c-seed-a58f1a18.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "make PPF patches that insert files into CD images")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
include(CPack)
