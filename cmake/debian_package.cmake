# The Debian package of the installed tree: `cpack -G DEB` in a tree
# configured with the prefix /usr (scripts/package does both) gives
# glowbeat_<version>_<arch>.deb.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME glowbeat)
set(CPACK_PACKAGE_VENDOR "The Glowbeat developers")
set(CPACK_PACKAGE_CONTACT "The Glowbeat developers <developers@glowbeat.io>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "live spectrum of what the computer is playing")
set(CPACK_PACKAGE_DESCRIPTION
    "Glowbeat shows the spectrum of everything the computer plays, live: the\n"
    "whole output mix, taken from PulseAudio or PipeWire, analysed into a new\n"
    "frame every 1024 samples and drawn in one window as octave bands, a line\n"
    "or a spectrogram. `glowbeat --test FILE` prints every spectrum frame of an\n"
    "audio file.")
list(JOIN CPACK_PACKAGE_DESCRIPTION "" CPACK_PACKAGE_DESCRIPTION)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://glowbeat.io/)
# The libraries the program and its module link, as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What it captures from: a sound server that speaks PulseAudio's protocol.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pipewire-pulse | pulseaudio")

# What Debian asks of every package beside its files: the copyright (in the
# machine-readable form) and the changelog, which for a package that is its
# own upstream lives as changelog.gz, compressed as dpkg does.
find_program(GZIP gzip REQUIRED)
set(debian_changelog ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
add_custom_command(
  OUTPUT ${debian_changelog}
  COMMAND sh -c "${GZIP} -9n -c ${CMAKE_CURRENT_LIST_DIR}/debian/changelog > ${debian_changelog}"
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/debian/changelog
  VERBATIM)
add_custom_target(glowbeat_debian_changelog ALL DEPENDS ${debian_changelog})
install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${debian_changelog} DESTINATION ${CMAKE_INSTALL_DOCDIR})

include(CPack)
