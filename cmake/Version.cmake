# The project version reaches the programs' --version through one generated
# header; a program links melodeck_version to include it, and only the files
# that include it rebuild when the version changes.
configure_file(${CMAKE_CURRENT_LIST_DIR}/MelodeckVersion.h.in ${PROJECT_BINARY_DIR}/generated/MelodeckVersion.h
               @ONLY)
add_library(melodeck_version INTERFACE)
target_include_directories(melodeck_version INTERFACE ${PROJECT_BINARY_DIR}/generated)
