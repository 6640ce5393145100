# Installation on Linux under the GNU directories: the program, its desktop entry, icons, AppStream metainfo,
# manual page and the commented settings file (both written from the table of settings) in the system's configuration folder (/etc for prefix /usr).
set(QUORVANE_DIST ${CMAKE_SOURCE_DIR}/dist/linux)
set(QUORVANE_ICON_SIZES 16 22 24 32 48 64 128 256 512)

configure_file(${QUORVANE_DIST}/quorvane.metainfo.xml.in ${CMAKE_CURRENT_BINARY_DIR}/${QUORVANE_APP_ID}.metainfo.xml
               @ONLY)
configure_file(${QUORVANE_DIST}/quorvane.desktop.in ${CMAKE_CURRENT_BINARY_DIR}/${QUORVANE_APP_ID}.desktop @ONLY)
# The settings file and the manual page's options come from the program's table of settings
# (tools/settings_doc); configure_file leaves the line where they go.
set(QUORVANE_SETTINGS @QUORVANE_SETTINGS@)
configure_file(${QUORVANE_DIST}/quorvane.1.in ${CMAKE_CURRENT_BINARY_DIR}/quorvane.1.in @ONLY)
set(QUORVANE_SETTINGS_DOC ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 $<TARGET_FILE:settings_doc>)
add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/quorvane.1 ${CMAKE_CURRENT_BINARY_DIR}/quorvane.conf
  COMMAND ${QUORVANE_SETTINGS_DOC} man ${CMAKE_CURRENT_BINARY_DIR}/quorvane.1.in ${CMAKE_CURRENT_BINARY_DIR}/quorvane.1
  COMMAND ${QUORVANE_SETTINGS_DOC} conf ${QUORVANE_DIST}/quorvane.conf.in ${CMAKE_CURRENT_BINARY_DIR}/quorvane.conf
  DEPENDS settings_doc ${CMAKE_CURRENT_BINARY_DIR}/quorvane.1.in ${QUORVANE_DIST}/quorvane.conf.in
  COMMENT "The settings file and the manual page from the table of settings")
add_custom_target(settings_files ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/quorvane.1
                                               ${CMAKE_CURRENT_BINARY_DIR}/quorvane.conf)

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
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/quorvane.conf DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/quorvane)
