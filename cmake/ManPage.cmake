# cmake -DSCDOC=... -DSOURCE=page.1.scd -DPAGE=out/page.1 -DDATE=YYYY-MM-DD -P ManPage.cmake
# Writes the roff page (read by `man -l` in the tests) and its gzip -9 copy
# for the install; both carry DATE rather than today's, so they rebuild alike.
execute_process(COMMAND date -u -d "${DATE}" +%s OUTPUT_VARIABLE _epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "cannot read the date ${DATE}")
endif()
set(ENV{SOURCE_DATE_EPOCH} ${_epoch})
get_filename_component(_dir ${PAGE} DIRECTORY)
file(MAKE_DIRECTORY ${_dir})
execute_process(COMMAND ${SCDOC} INPUT_FILE ${SOURCE} OUTPUT_FILE ${PAGE}.tmp RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  file(REMOVE ${PAGE}.tmp)
  message(FATAL_ERROR "scdoc could not read ${SOURCE}")
endif()
file(RENAME ${PAGE}.tmp ${PAGE})
set(INPUT ${PAGE})
set(OUTPUT ${PAGE}.gz)
include(${CMAKE_CURRENT_LIST_DIR}/Gzip.cmake)
