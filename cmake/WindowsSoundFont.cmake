# The General MIDI SoundFont the Windows programs' embedded synth loads:
# Debian's timgm6mb-soundfont (GPL-2), 6 MB, the one the Linux package
# recommends. Windows has no package to take it from, so it is placed beside
# each program of the build tree and installed beside Melodeck.exe with its
# licence (res/windows).
#
# melodeck_soundfont_beside(<target>) puts it beside that program.
find_file(MELODECK_SOUNDFONT TimGM6mb.sf2 PATHS /usr/share/sounds/sf2 NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
find_file(MELODECK_SOUNDFONT_COPYRIGHT copyright PATHS /usr/share/doc/timgm6mb-soundfont NO_DEFAULT_PATH
          NO_CMAKE_FIND_ROOT_PATH)
find_file(MELODECK_GPL2 GPL-2 PATHS /usr/share/common-licenses NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT MELODECK_SOUNDFONT OR NOT MELODECK_SOUNDFONT_COPYRIGHT OR NOT MELODECK_GPL2)
  message(FATAL_ERROR "The Windows build ships Debian's General MIDI SoundFont: install the package "
                      "timgm6mb-soundfont (scripts/wine-test.sh does), or set MELODECK_SOUNDFONT, "
                      "MELODECK_SOUNDFONT_COPYRIGHT and MELODECK_GPL2 to TimGM6mb.sf2, its copyright "
                      "file and the text of the GPL version 2.")
endif()

# Its copyright and the licence it names, in one file a Windows user can open.
set(MELODECK_SOUNDFONT_LICENSE ${PROJECT_BINARY_DIR}/TimGM6mb-license.txt)
file(READ ${MELODECK_SOUNDFONT_COPYRIGHT} _sf_copyright)
file(READ ${MELODECK_GPL2} _sf_gpl)
string(CONCAT _sf_license "TimGM6mb.sf2, the General MIDI SoundFont of Melodeck's embedded synth, is free "
       "software under the GNU General Public License version 2; its copyright, as Debian's "
       "timgm6mb-soundfont package gives it, and the licence follow.\n\n" "${_sf_copyright}"
       "\n\n${_sf_gpl}")
string(REPLACE "\n" "\r\n" _sf_license "${_sf_license}")
set(_sf_old "")
if(EXISTS ${MELODECK_SOUNDFONT_LICENSE})
  file(READ ${MELODECK_SOUNDFONT_LICENSE} _sf_old)
endif()
if(NOT _sf_old STREQUAL _sf_license)
  file(WRITE ${MELODECK_SOUNDFONT_LICENSE} "${_sf_license}")
endif()
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${MELODECK_SOUNDFONT_COPYRIGHT} ${MELODECK_GPL2})

function(melodeck_soundfont_beside target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${MELODECK_SOUNDFONT} $<TARGET_FILE_DIR:${target}>/TimGM6mb.sf2
    VERBATIM)
endfunction()
