# Configures, builds and runs the consumer project, then checks that Melodeck,
# not being the top level, added neither its tests nor its packaging.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}")
  endif()
endfunction()

# Without a build type: no optimisation, the quickest build of the core.
run(${CMAKE_COMMAND} -S ${CONSUMER_SOURCE_DIR} -B ${CONSUMER_BINARY_DIR} -G ${GENERATOR}
    -D CMAKE_C_COMPILER=${C_COMPILER} -D CMAKE_CXX_COMPILER=${CXX_COMPILER}
    -D MELODECK_SOURCE_DIR=${MELODECK_SOURCE_DIR})
run(${CMAKE_COMMAND} --build ${CONSUMER_BINARY_DIR} -j 2)
run(${CONSUMER_BINARY_DIR}/consumer)

foreach(unwanted CPackConfig.cmake melodeck/tests melodeck/bench)
  if(EXISTS ${CONSUMER_BINARY_DIR}/${unwanted})
    message(FATAL_ERROR "Melodeck as a subproject made ${unwanted}")
  endif()
endforeach()
