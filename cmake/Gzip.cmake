# cmake -DINPUT=file -DOUTPUT=file.gz -P Gzip.cmake
# gzip -9 without a name or time stamp, as Debian wants its documentation.
execute_process(COMMAND gzip -9nc ${INPUT} OUTPUT_FILE ${OUTPUT} RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  file(REMOVE ${OUTPUT})
  message(FATAL_ERROR "gzip failed on ${INPUT}")
endif()
