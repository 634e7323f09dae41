# The Debian package, made by `cpack` from a build tree (scripts/package makes a Release build
# with Debian's hardening flags and runs it). The package holds what `cmake --install` installs,
# below /usr.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quon)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Quon developers")
set(CPACK_PACKAGE_CONTACT "The Quon developers <maintainers@quon-recorder.org>")
set(CPACK_PACKAGE_HOMEPAGE_URL https://quon-recorder.org)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "audio recorder and simple audio editor")
set(CPACK_PACKAGE_DESCRIPTION
"Quon records from the default input of PulseAudio or PipeWire. Each recording
lives in its own window: the waveform grows as it records, beside a level meter
and an optional live spectrum. Recordings can be played back, trimmed before
or after the marker with undo and redo, and saved as WAV, AIFF, CAF or M4A;
WAV, AIFF, CAF, MP3, MP4, M4A and AAC files can be opened and imported.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_QUON_STRIP ${CMAKE_STRIP})
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/QuonPackageStrip.cmake)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://quon-recorder.org)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# The libraries the program links come from dpkg-shlibdeps; what it loads at run time without
# linking it is named here: Qt's X11 platform plugin. Qt's Wayland plugin (qt6-wayland) is
# recommended, not required: apt installs it with the package by default, and Quon then runs
# natively in a Wayland session; without it Qt falls back to X11 there, through XWayland, and
# an X11-only desktop needs none of it. The sound server is usually there already, and the
# views ask for Arial, for which Liberation Sans stands in with the same metrics.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pipewire-pulse | pulseaudio, qt6-wayland, fonts-liberation, qt6-translations-l10n")

include(CPack)
