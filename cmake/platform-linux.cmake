# The Linux build: the program on our own platform layer (platform/), with
# its tests, benchmarks and the Debian package.
find_package(Qt6 REQUIRED COMPONENTS Widgets)
find_package(PkgConfig REQUIRED)
pkg_check_modules(RTAUDIO REQUIRED IMPORTED_TARGET rtaudio)
pkg_check_modules(RTMIDI REQUIRED IMPORTED_TARGET rtmidi)
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
pkg_check_modules(SAMPLERATE REQUIRED IMPORTED_TARGET samplerate)

# The program's modules as a library (tests drive it), and the program: the
# library, the resources generated from the resource script, the layer's
# process entry and the layer. The program's code sees platform/include and
# res/ only.
function(tpx_add_program)
    add_library(tempix_prog STATIC ${ARGN})
    target_include_directories(tempix_prog PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/res)
    target_link_libraries(tempix_prog PUBLIC tpx_api)
    tpx_target(tempix_prog)

    add_executable(tempix $<TARGET_OBJECTS:tpx_main>)
    target_link_libraries(tempix PRIVATE tempix_prog tempix_res tpx_platform)
    set_target_properties(tempix PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endfunction()

add_subdirectory(tools)
add_subdirectory(platform)
add_subdirectory(res)
add_subdirectory(src)
if(TPX_TESTS)
    enable_testing()
    add_subdirectory(tests)
endif()
if(TPX_BENCH)
    add_subdirectory(bench)
endif()
add_subdirectory(packaging)
