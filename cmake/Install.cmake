# Installed like any desktop program: both programs in bin/, the menu entry and the icons
# under share/; CPack turns the same rules into a .deb.
include(GNUInstallDirs)

foreach(program lumaq lumaq-cli)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

if(TARGET lumaq)
  install(FILES ${CMAKE_SOURCE_DIR}/data/lumaq.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  foreach(size 48 128 256)
    install(FILES ${CMAKE_SOURCE_DIR}/data/icons/lumaq-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME lumaq.png)
  endforeach()
  install(FILES ${CMAKE_SOURCE_DIR}/data/icons/lumaq.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumaq)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Re-compress pictures as JPEG and browse them")
set(CPACK_PACKAGE_DESCRIPTION
    "Lumaq shows a picture beside the same picture re-encoded as JPEG at the quality you choose, with both sizes and the ratio, and saves, compresses many files in one run and converts between JPEG, GIF and BMP. lumaq-cli does the same work from scripts.")
# A placeholder on a reserved example domain, like the about box's addresses.
set(CPACK_PACKAGE_CONTACT "Lumaq developers <lumaq@example.org>")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_STRIP_FILES ON)
# dpkg-shlibdeps names the libraries the programs link; what they only open at run time is
# listed by hand: a CJK font for the Chinese texts, Qt's own translations for its dialogs.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(TARGET lumaq)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-noto-cjk | fonts-wqy-microhei")
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n")
endif()
include(CPack)
