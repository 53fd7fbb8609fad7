# Runs one zynpix command for ctest and checks what a user sees: the exit
# code, a text in the output, and that a failed conversion left nothing at
# its output path.
#   ZYNPIX        the program
#   ARGS          its arguments, separated by '|' (ctest would split a ;-list)
#   EXPECT_RC     the exit code wanted
#   EXPECT_REGEX  a regular expression the output (stdout and stderr) must match
#   EMPTY_FILE    made empty before the run (an input that must be refused)
#   FRESH         removed before the run (an output)
#   ABSENT        must not exist after the run
#   PRESENT       must exist, and not be empty, after the run
if(EMPTY_FILE)
  file(WRITE "${EMPTY_FILE}" "")
endif()
if(FRESH)
  file(REMOVE "${FRESH}")
endif()
string(REPLACE "|" ";" ARGS "${ARGS}")
execute_process(COMMAND "${ZYNPIX}" ${ARGS} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}${err}")
if(NOT rc STREQUAL "${EXPECT_RC}")
  message(FATAL_ERROR "exit code ${rc}, expected ${EXPECT_RC}")
endif()
if(EXPECT_REGEX AND NOT "${out}${err}" MATCHES "${EXPECT_REGEX}")
  message(FATAL_ERROR "output does not match '${EXPECT_REGEX}'")
endif()
if(PRESENT)
  file(SIZE "${PRESENT}" present_size)
  if(NOT EXISTS "${PRESENT}" OR present_size EQUAL 0)
    message(FATAL_ERROR "${PRESENT} was not written")
  endif()
endif()
if(ABSENT AND EXISTS "${ABSENT}")
  message(FATAL_ERROR "${ABSENT} was left behind")
endif()
