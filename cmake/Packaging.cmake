# The Debian package, built by CPack from the install (`cpack --preset package`
# or scripts/package.sh). Dependencies come from dpkg-shlibdeps; the binaries
# are stripped as Debian ships them (cmake/DebianStaging.cmake).
if(WIN32 OR NOT TARGET melodeck OR NOT MELODECK_SCDOC)
  return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME melodeck)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Norv)
set(CPACK_PACKAGE_CONTACT "Melodeck maintainers <maintainers@users.noreply.c-seed-1d627ddc.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "companion program for the Melodeck touch keyboard board")
set(CPACK_PACKAGE_DESCRIPTION
    "Melodeck plays the Melodeck capacitive-touch keyboard board (twelve keys,
twelve instrument buttons, a slider and a wheel) through MIDI: notes,
instrument presets, modulation, pitch bend and balance, and a metronome
whose tempo the wheel sets. It shows the held keys on an on-screen keyboard
and keeps the presets in small settings files. A built-in synthesizer plays
through the sound system when no other MIDI output is chosen.

This package also contains melodeck-cli, to list, inspect and play boards
from a terminal, and melodeck-boardsim, an emulated board for trying
Melodeck without one.")
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/DebianStaging.cmake)
# CPack hands only CPACK_ variables to that script.
set(CPACK_MELODECK_STRIP ${CMAKE_STRIP})
set(CPACK_MELODECK_DOC_BASE ${PROJECT_SOURCE_DIR}/res/debian/doc-base)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The embedded synth needs a General MIDI SoundFont (midi/FluidSynthSink.cpp
# looks for default-GM.sf2, then TimGM6mb.sf2); without one the system's MIDI
# ports still work.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "timgm6mb-soundfont | sf2-soundfont-gm")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

include(CPack)
