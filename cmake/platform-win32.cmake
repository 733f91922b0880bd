# The Windows build: the program on the toolchain's own system headers and
# libraries, its resource script compiled by the resource compiler, and the
# zip. Nothing of platform/ but platform/include is used.
function(tpx_add_program)
    add_executable(tempix WIN32 ${ARGN} ${CMAKE_SOURCE_DIR}/res/tempix.rc)
    target_include_directories(tempix PRIVATE ${CMAKE_SOURCE_DIR}/platform/include ${CMAKE_SOURCE_DIR}/res)
    target_link_libraries(tempix PRIVATE comctl32 winmm)
    tpx_target(tempix)
    # windres reports no dependencies; rebuild the resources when these change.
    set_source_files_properties(${CMAKE_SOURCE_DIR}/res/tempix.rc PROPERTIES OBJECT_DEPENDS
                                "${CMAKE_SOURCE_DIR}/res/tempix.ico;${CMAKE_SOURCE_DIR}/res/resource.h")
    set_target_properties(tempix PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endfunction()

add_subdirectory(src)
add_subdirectory(packaging)
# The test driver that runs the program under Wine (tests/windows).
if(TPX_TESTS)
    add_subdirectory(tests/windows)
endif()
