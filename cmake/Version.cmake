# The project version reaches the programs' --version through one generated
# header; a program links melodeck_version to include it, and only the files
# that include it rebuild when the version changes.
configure_file(${CMAKE_CURRENT_LIST_DIR}/MelodeckVersion.h.in ${PROJECT_BINARY_DIR}/generated/MelodeckVersion.h
               @ONLY)
add_library(melodeck_version INTERFACE)
target_include_directories(melodeck_version INTERFACE ${PROJECT_BINARY_DIR}/generated)

# The package's changelog dates the release (man pages, AppStream). Its newest
# entry has to be this version: a new version starts with a changelog entry.
set(MELODECK_CHANGELOG ${PROJECT_SOURCE_DIR}/res/debian/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${MELODECK_CHANGELOG})
file(STRINGS ${MELODECK_CHANGELOG} _heads REGEX "^melodeck \\(")
file(STRINGS ${MELODECK_CHANGELOG} _trailers REGEX "^ -- .*>  ")
list(GET _heads 0 _head)
list(GET _trailers 0 _trailer)
string(REGEX MATCH "^melodeck \\(([^)]+)\\)" _ "${_head}")
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "res/debian/changelog's newest entry is ${CMAKE_MATCH_1}, the project is ${PROJECT_VERSION}: "
                      "add an entry for ${PROJECT_VERSION}")
endif()
string(REGEX MATCH ">  [A-Z][a-z][a-z], ([0-9]+) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) " _ "${_trailer}")
set(_day ${CMAKE_MATCH_1})
set(_year ${CMAKE_MATCH_3})
set(_months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND _months "${CMAKE_MATCH_2}" _month)
if(NOT _year OR _month EQUAL -1)
  message(FATAL_ERROR "res/debian/changelog: no date in the newest entry's trailer: ${_trailer}")
endif()
math(EXPR _month "${_month} + 1")
math(EXPR _day "${_day}")
if(_month LESS 10)
  set(_month 0${_month})
endif()
if(_day LESS 10)
  set(_day 0${_day})
endif()
set(MELODECK_RELEASE_DATE ${_year}-${_month}-${_day})
