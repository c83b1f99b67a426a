# Writes the header with the build values the About tab shows, at every build, touching it only when a value
# changed. Values given to CMake win; otherwise the branch and commit come from the source checkout and the build
# number from the BUILD_NUMBER environment variable (as CI systems set it), else the checkout's count of commits.
# A value nobody supplies stays empty, which the About tab shows as "NA".
#
# In: SOURCE_DIR, OUTPUT, BRANCH, NUMBER, COMMIT.
find_package(Git QUIET)

function(from_git out)
  set(${out} "" PARENT_SCOPE)
  if(NOT GIT_EXECUTABLE OR NOT EXISTS "${SOURCE_DIR}/.git")
    return()
  endif()
  execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" ${ARGN}
                  OUTPUT_VARIABLE value ERROR_QUIET RESULT_VARIABLE result OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(result EQUAL 0)
    set(${out} "${value}" PARENT_SCOPE)
  endif()
endfunction()

if(COMMIT STREQUAL "")
  from_git(COMMIT rev-parse HEAD)
  if(NOT COMMIT MATCHES "^[0-9a-f]+$")
    set(COMMIT "")
  endif()
endif()
if(BRANCH STREQUAL "")
  from_git(BRANCH rev-parse --abbrev-ref HEAD)
  if(BRANCH STREQUAL "HEAD") # a detached checkout has no branch
    set(BRANCH "")
  endif()
endif()
if(NUMBER STREQUAL "" AND DEFINED ENV{BUILD_NUMBER})
  set(NUMBER "$ENV{BUILD_NUMBER}")
endif()
if(NUMBER STREQUAL "")
  # Without a CI counter, the number of commits up to the one built: it grows with every commit of a branch.
  from_git(NUMBER rev-list --count HEAD)
  if(NOT NUMBER MATCHES "^[0-9]+$")
    set(NUMBER "")
  endif()
endif()

function(c_string out value)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\\\"" value "${value}")
  string(REGEX REPLACE "[\r\n]" " " value "${value}")
  set(${out} "\"${value}\"" PARENT_SCOPE)
endfunction()
c_string(BRANCH_C "${BRANCH}")
c_string(NUMBER_C "${NUMBER}")
c_string(COMMIT_C "${COMMIT}")

set(text "// Made at build time by app/BuildInfo.cmake; not in the sources.
#pragma once
#define VORN_BUILD_BRANCH ${BRANCH_C}
#define VORN_BUILD_NUMBER ${NUMBER_C}
#define VORN_BUILD_COMMIT ${COMMIT_C}
")
set(old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()
