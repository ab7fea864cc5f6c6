# Lints a manual page: groff with every warning and mandoc's lint must say nothing, and the
# page's title line must carry the project's version.
#   cmake -DMANUAL=page -DVERSION=x.y.z -P CheckManual.cmake

foreach(tool groff mandoc)
  find_program(${tool}_PROGRAM ${tool})
  if(NOT ${tool}_PROGRAM)
    message(FATAL_ERROR "${tool} is not installed; the manual cannot be linted")
  endif()
endforeach()

execute_process(COMMAND ${groff_PROGRAM} -mandoc -ww -z ${MANUAL}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT "${out}${err}" STREQUAL "")
  message(FATAL_ERROR "groff -mandoc -ww -z (status ${status}):\n${out}${err}")
endif()

execute_process(COMMAND ${mandoc_PROGRAM} -Tlint ${MANUAL}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT "${out}${err}" STREQUAL "")
  message(FATAL_ERROR "mandoc -Tlint (status ${status}):\n${out}${err}")
endif()

file(STRINGS ${MANUAL} title REGEX "^\\.TH ")
if(NOT title MATCHES "\"percent ${VERSION}\"")
  message(FATAL_ERROR "the title line does not name version ${VERSION}: ${title}")
endif()
