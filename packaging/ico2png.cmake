# Writes the deepest image of one size from an .ico file as a PNG.
#   cmake -DICOTOOL=... -DICO=in.ico -DSIZE=16 -DOUT=out.png -P ico2png.cmake
execute_process(COMMAND ${ICOTOOL} -l ${ICO} OUTPUT_VARIABLE _list RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "icotool cannot read ${ICO}")
endif()

set(_best_index "")
set(_best_depth 0)
string(REPLACE "\n" ";" _lines "${_list}")
foreach(_line IN LISTS _lines)
    if(_line MATCHES "--icon --index=([0-9]+) --width=([0-9]+) --height=([0-9]+) --bit-depth=([0-9]+)")
        if(CMAKE_MATCH_2 EQUAL SIZE AND CMAKE_MATCH_3 EQUAL SIZE AND CMAKE_MATCH_4 GREATER _best_depth)
            set(_best_index ${CMAKE_MATCH_1})
            set(_best_depth ${CMAKE_MATCH_4})
        endif()
    endif()
endforeach()

file(REMOVE ${OUT})
if(_best_index STREQUAL "")
    # Leave no file: the install then lacks this size and its check says so.
    message(WARNING "${ICO} has no ${SIZE}x${SIZE} image")
    return()
endif()
execute_process(COMMAND ${ICOTOOL} -x --index=${_best_index} -o ${OUT} ${ICO} RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0 OR NOT EXISTS ${OUT})
    message(FATAL_ERROR "icotool could not extract image ${_best_index} of ${ICO}")
endif()
