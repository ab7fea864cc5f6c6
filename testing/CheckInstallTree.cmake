# Installs a build tree into a fresh prefix and checks what lands there: exactly the program,
# its compressed manual page and its documents with the licence as LICENSE, and a program
# that tells its version; and that the copyright file the Debian package carries instead is
# the licence in Debian's form.
#   cmake -DBUILD=dir -DPREFIX=dir -DSOURCE=dir -DVERSION=x.y.z -P CheckInstallTree.cmake

file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
  RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (status ${status}):\n${err}")
endif()

file(GLOB_RECURSE installed RELATIVE ${PREFIX} ${PREFIX}/*)
list(SORT installed)
set(expected
  bin/percent
  share/doc/percent/LICENSE
  share/doc/percent/NEWS
  share/doc/percent/README.md
  share/man/man1/percent.1.gz)
if(NOT installed STREQUAL expected)
  message(FATAL_ERROR "installed:\n  ${installed}\nexpected:\n  ${expected}")
endif()

file(READ ${PREFIX}/share/doc/percent/LICENSE installed_licence)
file(READ ${SOURCE}/LICENSE licence)
if(NOT installed_licence STREQUAL licence)
  message(FATAL_ERROR "the installed LICENSE is not the source's")
endif()

# The licence as Debian reads it: the machine-readable header, the licence's name, and its
# text indented by one space with " ." for the blank lines.
file(READ ${BUILD}/copyright copyright)
foreach(expected "^Format: https://" "\nLicense: Expat\n Permission is hereby granted"
                 "\n \\.\n The above copyright notice" "\n SOFTWARE\\.\n$")
  if(NOT copyright MATCHES "${expected}")
    message(FATAL_ERROR "the copyright file does not match ${expected}:\n${copyright}")
  endif()
endforeach()

execute_process(COMMAND ${PREFIX}/bin/percent --version
  RESULT_VARIABLE status OUTPUT_VARIABLE out)
string(REGEX MATCH "^[^\n]*" first "${out}")
if(NOT status EQUAL 0 OR NOT first STREQUAL "percent ${VERSION}")
  message(FATAL_ERROR "the installed percent --version gave status ${status}: ${out}")
endif()
file(REMOVE_RECURSE ${PREFIX})
