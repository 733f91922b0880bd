# Writes the table of the program's writable memory, so that the tests can
# put back every value the program starts with, from its own definitions:
# each object file's writable data and zeroed sections, found through a
# global variable defined in it, as the linker lays them out (an object's
# section stays in one piece).
#   cmake -DOBJDUMP=<objdump> -DLIB=<the program's library> -DOUT=<file.cpp> -P program_state.cmake
cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND ${OBJDUMP} -h -t ${LIB} OUTPUT_VARIABLE dump RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} cannot read ${LIB}: ${err}")
endif()
string(REPLACE ";" "\\;" dump "${dump}")
string(REPLACE "\n" ";" lines "${dump}")

set(anchors "") # one "symbol|offset" per section
set(spans "")   # and its size
set(count 0)
set(member "")
set(pending "") # the section whose flags come on the next line: "name|size"

# finish_member(): every writable section of the member before has an anchor.
macro(finish_member)
    foreach(s IN LISTS writable)
        string(REPLACE "|" ";" ws "${s}")
        list(GET ws 0 wname)
        list(GET ws 1 wsize)
        if(NOT DEFINED anchor_${wname})
            if(NOT DEFINED locals_${wname})
                continue() # only what the compiler keeps for itself
            endif()
            message(FATAL_ERROR "${member}: section ${wname} holds variables of this file alone "
                                "(${locals_${wname}}) and no variable the tests could find it by")
        endif()
        list(APPEND spans "${anchor_${wname}}|${wsize}")
        math(EXPR count "${count} + 1")
    endforeach()
    foreach(s IN LISTS writable)
        string(REGEX REPLACE "\\|.*" "" wname "${s}")
        unset(anchor_${wname})
        unset(locals_${wname})
    endforeach()
    set(writable "")
endmacro()

set(writable "")
foreach(line IN LISTS lines)
    if(line MATCHES "^([^ ]+\\.o):[ \t]+file format")
        finish_member()
        set(member ${CMAKE_MATCH_1})
    elseif(line MATCHES "^ +[0-9]+ ([^ ]+) +([0-9a-f]+) ")
        set(pending "${CMAKE_MATCH_1}|${CMAKE_MATCH_2}")
    elseif(NOT pending STREQUAL "" AND line MATCHES "^ +[A-Z]")
        string(REPLACE "|" ";" p "${pending}")
        list(GET p 0 name)
        list(GET p 1 size)
        set(pending "")
        if(NOT line MATCHES "ALLOC" OR line MATCHES "READONLY|CODE")
            continue()
        endif()
        if(name MATCHES "^\\.(init_array|fini_array|ctors|dtors|data\\.rel\\.ro)")
            continue() # the loader's, or read-only once the program runs
        endif()
        if(name MATCHES "^\\.t(data|bss)")
            message(FATAL_ERROR "${member}: thread-local variables (${name}): the tests cannot put them back")
        endif()
        math(EXPR bytes "0x${size}")
        if(bytes GREATER 0)
            list(APPEND writable "${name}|${bytes}")
        endif()
    elseif(line MATCHES "^([0-9a-f]+) (.......) ([^ \t]+)\t[0-9a-f]+ (.+)$")
        set(value ${CMAKE_MATCH_1})
        set(flags "${CMAKE_MATCH_2}")
        set(section ${CMAKE_MATCH_3})
        set(symbol ${CMAKE_MATCH_4})
        if(NOT flags MATCHES "O")
            continue()
        endif()
        if(flags MATCHES "^[gu] " AND NOT DEFINED anchor_${section})
            math(EXPR offset "0x${value}")
            set(anchor_${section} "${symbol}|${offset}")
        elseif(flags MATCHES "^l" AND NOT symbol MATCHES "^(\\.|__)")
            list(APPEND locals_${section} ${symbol})
        endif()
    endif()
endforeach()
finish_member()

if(count EQUAL 0)
    message(FATAL_ERROR "no writable section with a variable in ${LIB}")
endif()

set(text "// Generated from ${LIB} by tests/ui/program_state.cmake.\n#include <cstddef>\n\n")
set(i 0)
set(table "")
foreach(s IN LISTS spans)
    string(REPLACE "|" ";" f "${s}")
    list(GET f 0 symbol)
    list(GET f 1 offset)
    list(GET f 2 size)
    string(APPEND text "extern char tpx_anchor_${i} __asm__(\"${symbol}\");\n")
    string(APPEND table "    {&tpx_anchor_${i}, ${offset}, ${size}},\n")
    math(EXPR i "${i} + 1")
endforeach()
string(APPEND text "
struct TpxStateSpan {
    char* anchor;
    std::size_t offset;
    std::size_t size;
};
extern const TpxStateSpan kTpxProgramState[] = {
${table}};
extern const std::size_t kTpxProgramStateSpans = ${count};
")
file(WRITE ${OUT}.tmp "${text}")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
