# The packages, made by cpack (scripts/package puts them into dist/):
#   Windows build  tarvel-VERSION-win64.zip        tarvel.exe, tarvel-cli.exe, README.md
#                  tarvel-VERSION-win64-setup.exe  the same as an NSIS installer with a Start-menu entry
#   Linux build    tarvel_VERSION_amd64.deb        tarvel, tarvel-cli, tarvel-sim, a desktop entry and its icon
set(CPACK_PACKAGE_NAME tarvel)
set(CPACK_PACKAGE_VENDOR Tarvel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Service tool for measuring instruments and MPEG decoder boards on a serial line")
set(CPACK_PACKAGE_CONTACT "Tarvel developers <tarvel@localhost>")
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_BINARY_DIR}/packages)

if(WIN32)
  foreach(program tarvel tarvel-cli)
    if(TARGET ${program})
      install(TARGETS ${program} RUNTIME DESTINATION .)
    endif()
  endforeach()
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
  set(CPACK_GENERATOR "ZIP;NSIS")
  set(CPACK_PACKAGE_FILE_NAME tarvel-${PROJECT_VERSION}-win64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  set(CPACK_PACKAGE_INSTALL_DIRECTORY Tarvel)
  set(CPACK_NSIS_DISPLAY_NAME "Tarvel ${PROJECT_VERSION}")
  set(CPACK_NSIS_PACKAGE_NAME "Tarvel ${PROJECT_VERSION}")
  set(CPACK_NSIS_INSTALLED_ICON_NAME tarvel.exe)
  set(CPACK_NSIS_MUI_ICON ${PROJECT_BINARY_DIR}/src/desktop/win32/tarvel.ico)
  set(CPACK_NSIS_MUI_UNIICON ${PROJECT_BINARY_DIR}/src/desktop/win32/tarvel.ico)
  set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
  # The Start-menu entry: tarvel.exe as "Tarvel"; the programs sit in the
  # installation folder itself, not in a bin folder below it.
  set(CPACK_PACKAGE_EXECUTABLES tarvel Tarvel)
  set(CPACK_NSIS_EXECUTABLES_DIRECTORY .)
  # The installer's own name ends in -setup (the zip keeps the plain name).
  set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack-per-generator.cmake)
else()
  foreach(program tarvel tarvel-cli tarvel-sim)
    if(TARGET ${program})
      install(TARGETS ${program} RUNTIME DESTINATION bin)
    endif()
  endforeach()
  if(TARGET tarvel AND TARGET tarvel-icon)
    set(png ${PROJECT_BINARY_DIR}/packaging/tarvel.png)
    add_custom_command(OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/packaging
      COMMAND tarvel-icon --png ${png}
      DEPENDS tarvel-icon)
    add_custom_target(tarvel_png ALL DEPENDS ${png})
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/tarvel.desktop DESTINATION share/applications)
    install(FILES ${png} DESTINATION share/icons/hicolor/32x32/apps)
  endif()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

include(CPack)
