# Checks the program's side of the boundary to the platform layer.
#   cmake -DSRC_DIR=<src> -DCOMMANDS=<compile_commands.json> -DWORK=<dir> -P check.cmake
#
# 1. Every #include in SRC_DIR names win32.h, resource.h, a file of SRC_DIR
#    or a header of the C++ standard library.
# 2. The compile line of SRC_DIR/delay.cpp, as the build runs it, compiles a
#    file that includes the program's headers, and fails on each of the
#    layer's headers and on Qt, for want of the file.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/fail.cmake)

# --- 1. The #include lines -------------------------------------------------
set(standard
    algorithm any array atomic bit bitset cassert cctype cerrno cfloat charconv chrono cinttypes climits clocale
    cmath compare concepts cstdarg cstddef cstdint cstdio cstdlib cstring ctime cwchar cwctype exception functional
    initializer_list iterator limits memory new numeric optional ratio span string string_view tuple type_traits
    utility variant)
file(GLOB sources ${SRC_DIR}/*.cpp ${SRC_DIR}/*.h)
file(GLOB own RELATIVE ${SRC_DIR} ${SRC_DIR}/*.h)
foreach(f IN LISTS sources)
    file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include")
    get_filename_component(name ${f} NAME)
    foreach(line IN LISTS lines)
        if(line MATCHES "#[ \t]*include[ \t]*\"([^\"]+)\"")
            set(h ${CMAKE_MATCH_1})
            if(NOT h STREQUAL "win32.h" AND NOT h STREQUAL "resource.h" AND NOT h IN_LIST own)
                fail("src/${name}: #include \"${h}\": the program includes win32.h, resource.h and its own headers only")
            endif()
        elseif(line MATCHES "#[ \t]*include[ \t]*<([^>]+)>")
            set(h ${CMAKE_MATCH_1})
            if(NOT h IN_LIST standard)
                fail("src/${name}: #include <${h}>: not a header of the C++ standard library")
            endif()
        else()
            fail("src/${name}: an #include this check cannot read: ${line}")
        endif()
    endforeach()
endforeach()

# --- 2. The program's compile line ----------------------------------------
include(${CMAKE_CURRENT_LIST_DIR}/commands.cmake)
set(command "")
foreach(i RANGE ${last})
    string(JSON file GET "${json}" ${i} file)
    if(file STREQUAL "${SRC_DIR}/delay.cpp")
        string(JSON command GET "${json}" ${i} command)
        string(JSON directory GET "${json}" ${i} directory)
        break()
    endif()
endforeach()
if(command STREQUAL "")
    message(FATAL_ERROR "no compile command for ${SRC_DIR}/delay.cpp in ${COMMANDS}")
endif()
separate_arguments(args UNIX_COMMAND "${command}")
# The same line without its input and output.
set(line "")
set(skip 0)
foreach(a IN LISTS args)
    if(skip)
        set(skip 0)
    elseif(a STREQUAL "-o" OR a STREQUAL "-c")
        set(skip 1)
    else()
        list(APPEND line ${a})
    endif()
endforeach()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
# probe(NAME EXPECT TEXT): compiles TEXT as the program's code; EXPECT is
# "ok" or the header whose absence must be the error.
function(probe name expect text)
    set(p ${WORK}/${name}.cpp)
    file(WRITE ${p} "${text}\nint tpx_probe_${name} = 0;\n")
    # In the C locale: the compiler's message is read below.
    execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C LANGUAGE= ${line} -fsyntax-only ${p}
                    WORKING_DIRECTORY ${directory} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
    string(REGEX REPLACE "^[\"<](.*)[\">]$" "\\1" header "${expect}")
    string(FIND "${out}" "${header}: No such file" missing)
    if(expect STREQUAL "ok" AND NOT rc EQUAL 0)
        fail("probe ${name}: the program's own headers do not compile on its compile line:\n${out}")
    elseif(expect STREQUAL "ok")
        message(STATUS "probe ${name}: compiles")
    elseif(rc EQUAL 0)
        fail("probe ${name}: #include ${expect} compiles on the program's compile line")
    elseif(missing LESS 0)
        fail("probe ${name}: fails, but not for want of ${expect}:\n${out}")
    else()
        message(STATUS "probe ${name}: ${expect} is out of reach")
    endif()
endfunction()

probe(own ok "#include \"win32.h\"\n#include \"resource.h\"\n#include \"clickwav.h\"\n#include \"delay.h\"\n#include \"midi.h\"")
set(n 0)
foreach(h "midi/service.h" "service.h" "core/resources.h" "resources.h" "audio/mixer.h" "mixer.h" "audio/wavimage.h"
          "ui/ui_qt.h" "ui_qt.h" "entry.h" "timer.h" "help/helpfile_qt.h" "helpfile_qt.h")
    math(EXPR n "${n} + 1")
    probe(layer${n} "\"${h}\"" "#include \"${h}\"")
endforeach()
probe(qt "<QString>" "#include <QString>")
probe(qtcore "<QtCore/QString>" "#include <QtCore/QString>")

if(failed)
    message(FATAL_ERROR "the program reaches past win32.h")
endif()
