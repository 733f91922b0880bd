# Reads the build's compile commands (COMMANDS) into `json`, with `last` the
# index of its last entry.
if(NOT EXISTS ${COMMANDS})
    message(FATAL_ERROR "${COMMANDS} is missing: the build must export its compile commands")
endif()
file(READ ${COMMANDS} json)
string(JSON count LENGTH "${json}")
math(EXPR last "${count} - 1")
