# Desktop integration and the Debian package. The binary's own install rule
# lives with its target in ui/.

install(FILES ${CMAKE_SOURCE_DIR}/resources/org.example.Pellitra.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/resources/icons/org.example.Pellitra.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${CMAKE_SOURCE_DIR}/resources/org.example.Pellitra.metainfo.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The man page and the package's changelog, compressed as Debian wants them
# (-n: no name or time stamp, so the same sources give the same bytes); the
# machine-readable copyright file beside them.
configure_file(${CMAKE_SOURCE_DIR}/resources/debian/copyright
    ${CMAKE_BINARY_DIR}/doc/copyright @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/resources/debian/changelog
    ${CMAKE_BINARY_DIR}/doc/changelog @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/doc/pellitra.1.gz ${CMAKE_BINARY_DIR}/doc/changelog.gz
    COMMAND sh -c "gzip -9nc \"$1\" > \"$2\"" gzip ${CMAKE_SOURCE_DIR}/resources/pellitra.1
        ${CMAKE_BINARY_DIR}/doc/pellitra.1.gz
    COMMAND sh -c "gzip -9nc \"$1\" > \"$2\"" gzip ${CMAKE_BINARY_DIR}/doc/changelog
        ${CMAKE_BINARY_DIR}/doc/changelog.gz
    DEPENDS ${CMAKE_SOURCE_DIR}/resources/pellitra.1 ${CMAKE_BINARY_DIR}/doc/changelog
    VERBATIM)
add_custom_target(pellitra_docs ALL
    DEPENDS ${CMAKE_BINARY_DIR}/doc/pellitra.1.gz ${CMAKE_BINARY_DIR}/doc/changelog.gz)
install(FILES ${CMAKE_BINARY_DIR}/doc/pellitra.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_BINARY_DIR}/doc/copyright ${CMAKE_BINARY_DIR}/doc/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/pellitra)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pellitra)
set(CPACK_PACKAGE_VENDOR "Pellitra maintainers")
set(CPACK_PACKAGE_CONTACT "Pellitra maintainers <${PELLITRA_EMAIL}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Two-channel sine tone generator")
# Lines under 80 characters, as Debian's tools want them.
set(CPACK_PACKAGE_DESCRIPTION "Plays one sine tone on the left and another on the right channel,
with frequency, phase and level set per channel, a waveform trace and a table
of data points that copies to the clipboard as tab-separated text.")
set(CPACK_PACKAGE_HOMEPAGE_URL "${PELLITRA_WEB_URL}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
# Library dependencies are read off the binary by dpkg-shlibdeps; Qt's window
# system and SVG icon plugins are loaded at run time, so no linker entry names them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, libqt6svg6")
# A Wayland session without XWayland needs Qt's Wayland platform plugin.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland")
include(CPack)
