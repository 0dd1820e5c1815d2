# The Debian package: the program under /opt/serinota with a link in /usr/bin, its engine host,
# a menu entry and an icon. The Python environment is made at installation (packaging/postinst.in).
set(SERINOTA_DEBIAN_ROOT /opt/serinota)
install(FILES ${PROJECT_SOURCE_DIR}/scripts/python-constraints.txt ${PROJECT_SOURCE_DIR}/scripts/python-requirements.txt
        DESTINATION share)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/serinota.desktop DESTINATION /usr/share/applications)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/serinota.svg DESTINATION /usr/share/icons/hicolor/scalable/apps)
set(programs ${SERINOTA_DEBIAN_ROOT}/${SERINOTA_PROGRAM_FOLDER})
install(CODE "
  file(MAKE_DIRECTORY \"\$ENV{DESTDIR}/usr/bin\")
  file(CREATE_LINK ${programs}/serinota \"\$ENV{DESTDIR}/usr/bin/serinota\" SYMBOLIC)
  file(CREATE_LINK ${programs}/serinota-batch \"\$ENV{DESTDIR}/usr/bin/serinota-batch\" SYMBOLIC)
")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME serinota)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Serinota <serinota@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Transkrip video ke dokumen Word (DOCX)")
set(CPACK_PACKAGING_INSTALL_PREFIX ${SERINOTA_DEBIAN_ROOT})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libqt6widgets6 (>= 6.4), libqt6gui6, libqt6core6, qt6-qpa-plugins, libqt6svg6, libicu72, libxml2, libzip4, libcurl4, ffmpeg, python3 (>= 3.9), python3-venv, xdg-utils")
foreach(script postinst postrm)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/${script}.in ${PROJECT_BINARY_DIR}/debian/${script} @ONLY)
endforeach()
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${PROJECT_BINARY_DIR}/debian/postinst;${PROJECT_BINARY_DIR}/debian/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
