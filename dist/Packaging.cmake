# The Debian package, built by CPack (scripts/package.sh): sonivane_<version>_<arch>.deb,
# its Depends computed from the binary by dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME sonivane)
set(CPACK_PACKAGE_VENDOR "The Sonivane team")
set(CPACK_PACKAGE_CONTACT "The Sonivane team <team@sonivane.example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "listen through folders of sound files and sort them")
set(CPACK_PACKAGE_DESCRIPTION
  "Sonivane is a fast, keyboard-driven program for listening through\n\
folders of sound files (WAV, MP3) and sorting them while they play:\n\
click a file and it plays at once; press 1 to 6 and it moves to one of\n\
six target folders while the next file starts.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${PROJECT_HOMEPAGE_URL})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The ALSA plugins let the sound reach PulseAudio or PipeWire; Qt's Wayland plugin lets
# the window run natively, without XWayland's warning, in a Wayland session.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libasound2-plugins, qt6-wayland")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# Debian compresses man pages in packages; `cmake --install` leaves them plain.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/CompressManPages.cmake)
include(CPack)
