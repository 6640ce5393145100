# Installation on Linux under the GNU directories: the program, its desktop entry, icons, AppStream metainfo,
# manual page and the commented settings file in the system's configuration folder (/etc for prefix /usr).
set(QUORVANE_DIST ${CMAKE_SOURCE_DIR}/dist/linux)
set(QUORVANE_ICON_SIZES 16 22 24 32 48 64 128 256 512)

configure_file(${QUORVANE_DIST}/quorvane.metainfo.xml.in ${CMAKE_CURRENT_BINARY_DIR}/${QUORVANE_APP_ID}.metainfo.xml
               @ONLY)
configure_file(${QUORVANE_DIST}/quorvane.desktop.in ${CMAKE_CURRENT_BINARY_DIR}/${QUORVANE_APP_ID}.desktop @ONLY)
configure_file(${QUORVANE_DIST}/quorvane.1.in ${CMAKE_CURRENT_BINARY_DIR}/quorvane.1 @ONLY)

install(TARGETS quorvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${QUORVANE_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${QUORVANE_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(size ${QUORVANE_ICON_SIZES})
  install(FILES ${CMAKE_SOURCE_DIR}/assets/icons/${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME ${QUORVANE_APP_ID}.png)
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/assets/images/logo.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME ${QUORVANE_APP_ID}.svg)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/quorvane.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${QUORVANE_DIST}/quorvane.conf DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/quorvane)
