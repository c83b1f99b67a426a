# A benchmark's smoke run: cmake -DPROGRAM=<benchmark> -P SmokeRun.cmake <pattern>...
# Runs the program (its environment asks it for its smallest workload) and fails unless it ends with exit status 0 and
# its output holds a match of every pattern (CMake regular expressions): a crash, a failed check or a missing figure
# fails; how fast it ran never does.
if(NOT PROGRAM)
  message(FATAL_ERROR "usage: cmake -DPROGRAM=<benchmark> -P SmokeRun.cmake <pattern>...")
endif()
set(patterns)
set(afterScript FALSE)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE ${last})
  if(afterScript)
    list(APPEND patterns "${CMAKE_ARGV${i}}")
  elseif(CMAKE_ARGV${i} MATCHES "SmokeRun\\.cmake$")
    set(afterScript TRUE)
  endif()
endforeach()
if(NOT patterns)
  message(FATAL_ERROR "no figures named for ${PROGRAM}")
endif()

execute_process(COMMAND "${PROGRAM}" RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors
  ECHO_OUTPUT_VARIABLE ECHO_ERROR_VARIABLE)
if(NOT result STREQUAL "0")
  message(FATAL_ERROR "${PROGRAM} did not run to its end: ${result}")
endif()
foreach(pattern IN LISTS patterns)
  if(NOT output MATCHES "${pattern}")
    message(FATAL_ERROR "${PROGRAM} did not print the figure matching: ${pattern}")
  endif()
endforeach()
