# What `cmake --install` puts in place, and the packages CPack makes of it: a Debian
# package and a tarball on Linux, a zip and an installer on Windows. The programs install
# themselves where they are built (src/ui/...); the rest is here.
include(GNUInstallDirs)

# The manual pages with their version filled in.
set(VERSION ${PROJECT_VERSION})
foreach(page sectorsmith.1 sectorsmith-cli.1)
  configure_file(${PROJECT_SOURCE_DIR}/docs/man/${page} ${PROJECT_BINARY_DIR}/man/${page} @ONLY)
endforeach()

if(WIN32)
  # The zip, a folder to unzip anywhere, and the installer hold the same tree: the
  # programs in bin\ (the folder the installer may put on PATH), the licence, and a README
  # for Windows users and the manual pages as text, both with CR LF line ends.
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)
  find_program(GROFF groff REQUIRED)
  file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/windows)
  set(windows_texts ${PROJECT_BINARY_DIR}/windows/README.txt)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/windows/README.txt
    COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/res/windows/README.txt
      -DOUT=${PROJECT_BINARY_DIR}/windows/README.txt -P ${PROJECT_SOURCE_DIR}/cmake/crlf-text.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/res/windows/README.txt ${PROJECT_SOURCE_DIR}/cmake/crlf-text.cmake
    COMMENT "Writing the README for Windows")
  foreach(page sectorsmith sectorsmith-cli)
    set(manual ${PROJECT_BINARY_DIR}/windows/${page}.txt)
    # Plain text, without the overstriking that shows bold and underlining on a terminal.
    add_custom_command(OUTPUT ${manual}
      COMMAND ${GROFF} -t -man -Tascii -P-cbou ${PROJECT_BINARY_DIR}/man/${page}.1 > ${manual}.lf
      COMMAND ${CMAKE_COMMAND} -DIN=${manual}.lf -DOUT=${manual}
        -P ${PROJECT_SOURCE_DIR}/cmake/crlf-text.cmake
      DEPENDS ${PROJECT_BINARY_DIR}/man/${page}.1 ${PROJECT_SOURCE_DIR}/cmake/crlf-text.cmake
      COMMENT "Writing the manual page ${page}(1) as text")
    list(APPEND windows_texts ${manual})
  endforeach()
  add_custom_target(windows_texts ALL DEPENDS ${windows_texts})
  list(POP_FRONT windows_texts readme)
  install(FILES ${readme} DESTINATION .)
  install(FILES ${windows_texts} DESTINATION doc)

  set(CPACK_GENERATOR ZIP NSIS)
  set(CPACK_SYSTEM_NAME win64)
  # Linked without symbols (half of each program is the static libraries' debugging
  # information), so that the packages hold the very programs built and tested under Wine.
  if(MINGW)
    target_link_options(sectorsmith PRIVATE -s)
    target_link_options(sectorsmith-cli PRIVATE -s)
  endif()

  # The installer (makensis, from Debian's nsis): a Start-menu entry for the window, the
  # .ppj file type opening it with the project, bin\ on PATH if the user asks for it, and
  # an uninstaller that takes all of it away again. A 64-bit installer, as the programs
  # are, so that a Windows without 32-bit support runs it too.
  set(CPACK_NSIS_DEFINES "Target amd64-unicode")
  set(CPACK_PACKAGE_INSTALL_DIRECTORY sectorsmith)
  set(CPACK_NSIS_PACKAGE_NAME sectorsmith) # also the Start-menu folder's name
  set(CPACK_NSIS_DISPLAY_NAME "sectorsmith ${PROJECT_VERSION}")
  set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
  set(CPACK_NSIS_MUI_ICON ${PROJECT_SOURCE_DIR}/res/icons/sectorsmith.ico)
  set(CPACK_NSIS_MUI_UNIICON ${PROJECT_SOURCE_DIR}/res/icons/sectorsmith.ico)
  set(CPACK_NSIS_INSTALLED_ICON_NAME "bin\\sectorsmith.exe")
  set(CPACK_PACKAGE_EXECUTABLES sectorsmith sectorsmith)
  set(CPACK_NSIS_MODIFY_PATH ON)
  set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
  set(CPACK_NSIS_EXTRA_INSTALL_COMMANDS [=[
  WriteRegStr SHCTX "Software\Classes\.ppj" "" "sectorsmith.project"
  WriteRegStr SHCTX "Software\Classes\sectorsmith.project" "" "sectorsmith project"
  WriteRegStr SHCTX "Software\Classes\sectorsmith.project\DefaultIcon" "" "$INSTDIR\bin\sectorsmith.exe,0"
  WriteRegStr SHCTX "Software\Classes\sectorsmith.project\shell\open\command" "" '"$INSTDIR\bin\sectorsmith.exe" "%1"'
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
]=])
  # .ppj is let go only while it is still ours. CPack's own script leaves the vendor's
  # key, the parent of the product's, behind; the vendor is this program alone.
  set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS [=[
  ReadRegStr $0 SHCTX "Software\Classes\.ppj" ""
  StrCmp $0 "sectorsmith.project" 0 +2
    DeleteRegKey SHCTX "Software\Classes\.ppj"
  DeleteRegKey SHCTX "Software\Classes\sectorsmith.project"
  DeleteRegKey SHCTX "Software\sectorsmith"
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
]=])
else()
  # Manual pages, compressed as Debian keeps them.
  find_program(GZIP gzip REQUIRED)
  set(man_pages)
  foreach(page sectorsmith.1 sectorsmith-cli.1)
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

# The texts below reach the packages as written (the installer's script has backslashes).
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_PACKAGE_NAME sectorsmith)
set(CPACK_PACKAGE_VENDOR "sectorsmith")
set(CPACK_PACKAGE_CONTACT
  "sectorsmith maintainers <maintainers@users.noreply.c-seed-a58f1a18.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "make PPF patches that insert files into CD images")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
include(CPack)
