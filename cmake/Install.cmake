# Installed like any desktop program: both programs in bin/, the menu entry and the icons
# under share/; CPack turns the same rules into a .deb.
include(GNUInstallDirs)

foreach(program lumaq lumaq-cli)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

# The program's id, a reverse-DNS name: the desktop entry and the AppStream metainfo carry it.
set(LUMAQ_APP_ID io.github.lumaq.Lumaq)
if(TARGET lumaq)
  install(FILES ${CMAKE_SOURCE_DIR}/data/${LUMAQ_APP_ID}.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${CMAKE_SOURCE_DIR}/data/${LUMAQ_APP_ID}.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  foreach(size 48 128 256)
    install(FILES ${CMAKE_SOURCE_DIR}/data/icons/lumaq-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME lumaq.png)
  endforeach()
  install(FILES ${CMAKE_SOURCE_DIR}/data/icons/lumaq.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endif()

# Made at build time: the man pages from each program's --help, the completions from
# lumaq-cli's table of options, and the compressed changelog.
set(generated ${CMAKE_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${generated})
find_program(HELP2MAN help2man)
set(man_pages)
if(HELP2MAN)
  foreach(program lumaq lumaq-cli)
    if(TARGET ${program})
      if(program STREQUAL lumaq)
        set(name "re-compress pictures as JPEG and browse them")
      else()
        set(name "re-compress pictures as JPEG from the command line")
      endif()
      add_custom_command(
        OUTPUT ${generated}/${program}.1.gz
        COMMAND ${CMAKE_COMMAND} -DHELP2MAN=${HELP2MAN} -DPROGRAM=$<TARGET_FILE:${program}>
                "-DNAME=${name}" -DINCLUDE=${CMAKE_SOURCE_DIR}/data/man/${program}.h2m
                -DOUT=${generated}/${program}.1.gz -P ${CMAKE_SOURCE_DIR}/cmake/ManPage.cmake
        DEPENDS ${program} ${CMAKE_SOURCE_DIR}/data/man/${program}.h2m
                ${CMAKE_SOURCE_DIR}/cmake/ManPage.cmake
        COMMENT "Man page of ${program}")
      list(APPEND man_pages ${generated}/${program}.1.gz)
    endif()
  endforeach()
  install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  message(STATUS "help2man not found: no man pages")
endif()

add_executable(make_completions tools/make_completions.cpp)
target_link_libraries(make_completions PRIVATE lumaq_cli)
set(completions)
foreach(shell bash zsh fish)
  add_custom_command(OUTPUT ${generated}/completion.${shell}
                     COMMAND make_completions ${shell} > ${generated}/completion.${shell}
                     DEPENDS make_completions COMMENT "lumaq-cli's ${shell} completion")
  list(APPEND completions ${generated}/completion.${shell})
endforeach()
install(FILES ${generated}/completion.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME lumaq-cli)
install(FILES ${generated}/completion.zsh
        DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions RENAME _lumaq-cli)
install(FILES ${generated}/completion.fish
        DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d RENAME lumaq-cli.fish)

add_custom_command(OUTPUT ${generated}/changelog.gz
                   COMMAND ${CMAKE_COMMAND} -DIN=${CMAKE_SOURCE_DIR}/data/debian/changelog
                           -DOUT=${generated}/changelog.gz -P ${CMAKE_SOURCE_DIR}/cmake/Gzip.cmake
                   DEPENDS ${CMAKE_SOURCE_DIR}/data/debian/changelog)
add_custom_target(generated_files ALL DEPENDS ${man_pages} ${completions}
                                              ${generated}/changelog.gz)
install(FILES ${CMAKE_SOURCE_DIR}/data/debian/copyright ${generated}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumaq)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Re-compress pictures as JPEG and browse them")
# Lines of at most 80 columns, as Debian's tools show them.
set(CPACK_PACKAGE_DESCRIPTION
    "Lumaq shows a picture beside the same picture re-encoded as JPEG at the quality\n"
    "you choose, with both sizes and the ratio, and saves, compresses many files in\n"
    "one run and converts between JPEG, GIF and BMP. lumaq-cli does the same work\n"
    "from scripts.")
string(CONCAT CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
# A placeholder on a reserved example domain, like the about box's addresses.
set(CPACK_PACKAGE_CONTACT "Lumaq developers <lumaq@example.org>")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_STRIP_FILES ON)
# dpkg-shlibdeps names the libraries the programs link; what they only open at run time is
# listed by hand: a CJK font for the Chinese texts, Qt's own translations for its dialogs.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libvips is opened by its soname (libvips.so.42 is Debian's libvips42) on the first resize.
string(REGEX REPLACE "^libvips\\.so\\.([0-9]+)$" "libvips\\1" vips_package ${LUMAQ_VIPS_SONAME})
set(CPACK_DEBIAN_PACKAGE_DEPENDS ${vips_package})
if(TARGET lumaq)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${vips_package}, fonts-noto-cjk | fonts-wqy-microhei")
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n")
endif()
include(CPack)
