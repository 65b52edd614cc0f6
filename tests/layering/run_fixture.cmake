# cmake -DFIXTURE=<dir> -DWORK=<dir> -DPLANT=<case> -DEXPECT=<regex> -DVELTRA_CMAKE_DIR=<dir>
#       -DCXX=<compiler> -P run_fixture.cmake
# Configures the fixture with one planted include (or none) and builds its
# layering check. With EXPECT empty the check must pass; otherwise it must
# fail and say what matches EXPECT.
file(REMOVE_RECURSE ${WORK})
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${FIXTURE} -B ${WORK} -G Ninja -DCMAKE_CXX_COMPILER=${CXX}
          -DVELTRA_CMAKE_DIR=${VELTRA_CMAKE_DIR} -DPLANT=${PLANT}
  RESULT_VARIABLE configured OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT configured EQUAL 0)
  message(FATAL_ERROR "the fixture did not configure:\n${out}")
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} --build ${WORK} --target layering
  RESULT_VARIABLE checked OUTPUT_VARIABLE out ERROR_VARIABLE out)
message("${out}")
if(EXPECT STREQUAL "")
  if(NOT checked EQUAL 0)
    message(FATAL_ERROR "the check failed on a tree that keeps the layering")
  endif()
else()
  if(checked EQUAL 0)
    message(FATAL_ERROR "the check passed with a planted include (${PLANT})")
  endif()
  if(NOT out MATCHES "${EXPECT}")
    message(FATAL_ERROR "the check failed without saying \"${EXPECT}\"")
  endif()
  string(REGEX MATCHALL "layering: [^\n]*(includes|defines)" reports "${out}")
  list(LENGTH reports count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "the check reported ${count} faults for one planted fault")
  endif()
endif()
