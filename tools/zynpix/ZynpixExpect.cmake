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
# CHECK_SCRIPT  a Pillow script (run by /usr/bin/python3 with CHECK_ARGS,
#               '|'-separated) that must exit 0 on the output; skipped
#               (exit code 77 for ctest) when Pillow is not installed
if(CHECK_SCRIPT)
  execute_process(COMMAND /usr/bin/python3 -c "import PIL" RESULT_VARIABLE have_pil OUTPUT_QUIET ERROR_QUIET)
  if(NOT have_pil EQUAL 0)
    message("Pillow not installed: the output is not checked")
    cmake_language(EXIT 77)
  endif()
  string(REPLACE "|" ";" CHECK_ARGS "${CHECK_ARGS}")
  execute_process(COMMAND /usr/bin/python3 "${CHECK_SCRIPT}" ${CHECK_ARGS} RESULT_VARIABLE check_rc
    OUTPUT_VARIABLE check_out ERROR_VARIABLE check_err)
  message("${check_out}${check_err}")
  if(NOT check_rc EQUAL 0)
    message(FATAL_ERROR "${CHECK_SCRIPT} found the output wrong")
  endif()
endif()
