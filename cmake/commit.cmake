# Writes OUT: the commit the source tree SOURCE is at (40 hex digits, or
# "unknown" outside a git checkout). Run at every build, it rewrites OUT only
# when the commit has changed, so that a build after a new commit names it
# (and nothing is linked again when it has not).
execute_process(COMMAND git rev-parse HEAD WORKING_DIRECTORY "${SOURCE}"
                OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT commit MATCHES "^[0-9a-f]+$")
  set(commit "unknown")
endif()
set(old "")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL commit)
  file(WRITE "${OUT}.new" "${commit}")
  file(RENAME "${OUT}.new" "${OUT}")
endif()
