# Run by CPack on the staged package, before it is packed (CPACK_PRE_BUILD_SCRIPTS).
# Strips the programs as dh_strip does, compiler notes included, and registers
# the manual with doc-base: both belong to the package, not to every install.
set(_usr ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr)
file(GLOB _programs ${_usr}/bin/*)
foreach(_program ${_programs})
  execute_process(COMMAND ${CPACK_MELODECK_STRIP} --remove-section=.comment --remove-section=.note ${_program}
                  RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "cannot strip ${_program}")
  endif()
endforeach()
# Not file(INSTALL): CPack's DESTDIR is still set and would be prefixed again.
file(MAKE_DIRECTORY ${_usr}/share/doc-base)
file(COPY_FILE ${CPACK_MELODECK_DOC_BASE} ${_usr}/share/doc-base/melodeck.melodeck-manual)
