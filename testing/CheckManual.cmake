# Lints a manual page: groff with every warning and mandoc's lint must say nothing. A linter
# that is not installed is left out and the test reported skipped, naming it (the test's
# SKIP_REGULAR_EXPRESSION), once the other has passed.
#   cmake -DMANUAL=page -P CheckManual.cmake

set(missing "")
foreach(tool groff mandoc)
  find_program(${tool}_PROGRAM ${tool})
  if(NOT ${tool}_PROGRAM)
    list(APPEND missing ${tool})
  endif()
endforeach()

if(groff_PROGRAM)
  execute_process(COMMAND ${groff_PROGRAM} -mandoc -ww -z ${MANUAL}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0 OR NOT "${out}${err}" STREQUAL "")
    message(FATAL_ERROR "groff -mandoc -ww -z (status ${status}):\n${out}${err}")
  endif()
endif()

if(mandoc_PROGRAM)
  execute_process(COMMAND ${mandoc_PROGRAM} -Tlint ${MANUAL}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0 OR NOT "${out}${err}" STREQUAL "")
    message(FATAL_ERROR "mandoc -Tlint (status ${status}):\n${out}${err}")
  endif()
endif()

if(missing)
  list(JOIN missing " and " missing)
  message("skipped: ${missing} not installed")
endif()
