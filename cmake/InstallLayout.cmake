# Where the install puts things, known both to the install rules and to the
# code that finds its files again once installed.
include(GNUInstallDirs)
# The documentation folder is named after the package, in lower case
# (GNUInstallDirs would take the project's name).
set(MELODECK_INSTALL_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/melodeck)
file(RELATIVE_PATH MELODECK_DOCDIR_FROM_BINDIR /${CMAKE_INSTALL_BINDIR} /${MELODECK_INSTALL_DOCDIR})

# The AppStream component id, reverse-DNS as AppStream asks.
set(MELODECK_APPSTREAM_ID com.norv.melodeck)
