# Checks that every place that names the release agrees with the build: the first entry of
# NEWS is this version with a date (not "unreleased"), the manual's title carries the same
# version and date, the Debian changelog the same day, and the program says the version and
# the copyright line of LICENSE.
#   cmake -DVERSION=x.y.z -DCHANGELOG_DATE="Day, DD Mon YYYY ..." -DNEWS=file -DMANUAL=page
#         -DLICENSE=file -DPROGRAM=path -P CheckRelease.cmake

file(STRINGS ${NEWS} releases REGEX "^[0-9]+\\.[0-9]+\\.[0-9]+ \\(")
list(GET releases 0 latest)
if(NOT latest MATCHES "^([0-9.]+) \\(([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9])\\)$")
  message(FATAL_ERROR "NEWS begins with \"${latest}\", not \"version (YYYY-MM-DD)\"")
endif()
set(news_version ${CMAKE_MATCH_1})
set(date ${CMAKE_MATCH_2})
if(NOT news_version STREQUAL VERSION)
  message(FATAL_ERROR "NEWS begins with ${news_version}, the build is ${VERSION}")
endif()

file(STRINGS ${MANUAL} title REGEX "^\\.TH ")
if(NOT title MATCHES "^\\.TH [A-Z]+ 1 ${date} \"percent ${VERSION}\"")
  message(FATAL_ERROR "the manual's title is not of ${VERSION} and ${date}: ${title}")
endif()

set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
string(SUBSTRING ${date} 5 2 month)
math(EXPR month "${month} - 1")
list(GET months ${month} month)
string(SUBSTRING ${date} 0 4 year)
string(SUBSTRING ${date} 8 2 day)
if(NOT CHANGELOG_DATE MATCHES "^[A-Z][a-z][a-z], ${day} ${month} ${year} ")
  message(FATAL_ERROR "the Debian changelog's date ${CHANGELOG_DATE} is not ${date}")
endif()

execute_process(COMMAND ${PROGRAM} --version RESULT_VARIABLE status OUTPUT_VARIABLE out)
string(REGEX MATCH "^[^\n]*" first "${out}")
if(NOT status EQUAL 0 OR NOT first STREQUAL "percent ${VERSION}")
  message(FATAL_ERROR "percent --version gave status ${status}: ${out}")
endif()
file(STRINGS ${LICENSE} copyright REGEX "^Copyright ")
string(FIND "${out}" "\n${copyright}\n" at)
if(at EQUAL -1)
  message(FATAL_ERROR "percent --version does not say \"${copyright}\": ${out}")
endif()
