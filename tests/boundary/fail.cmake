# The checks' findings: `fail(...)` reports one and goes on, so that a run
# shows them all; `failed` tells at the end whether there was any.
set(failed 0)
macro(fail)
    message(SEND_ERROR ${ARGN})
    set(failed 1)
endmacro()
