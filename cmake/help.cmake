# The help files: each res/help/NAME.txt compiles into NAME.hlp beside the
# program in the build tree, which both the Linux package and the Windows zip
# ship. The compiler is tools/hlpgen, built for the machine that builds, also
# in a cross build (with the host's C++ compiler).
file(GLOB _tpx_help_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/res/help/*.txt)
set(_hlpgen_sources ${CMAKE_SOURCE_DIR}/tools/hlpgen/hlpgen.cpp ${CMAKE_SOURCE_DIR}/tools/hlpgen/hlpcompile.cpp)
if(TARGET hlpgen)
    set(_hlpgen $<TARGET_FILE:hlpgen>)
    set(_hlpgen_dep hlpgen)
else()
    find_program(TPX_HOST_CXX NAMES c++ g++ clang++ REQUIRED NO_CMAKE_FIND_ROOT_PATH)
    set(_hlpgen ${CMAKE_BINARY_DIR}/host/hlpgen)
    set(_hlpgen_dep ${_hlpgen})
    add_custom_command(
        OUTPUT ${_hlpgen}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/host
        COMMAND ${TPX_HOST_CXX} -std=c++20 -O1 -o ${_hlpgen} ${_hlpgen_sources}
        DEPENDS ${_hlpgen_sources} ${CMAKE_SOURCE_DIR}/tools/hlpgen/hlpcompile.h
                ${CMAKE_SOURCE_DIR}/tools/hlpgen/format/hlpformat.h
        COMMENT "Building the help compiler for the host"
        VERBATIM)
endif()
set(TPX_HELP_FILES)
foreach(_src IN LISTS _tpx_help_sources)
    get_filename_component(_name ${_src} NAME_WE)
    set(_out ${CMAKE_BINARY_DIR}/${_name}.hlp)
    add_custom_command(
        OUTPUT ${_out}
        COMMAND ${_hlpgen} ${_src} ${_out}
        DEPENDS ${_hlpgen_dep} ${_src}
        COMMENT "Compiling the help file ${_name}.hlp"
        VERBATIM)
    list(APPEND TPX_HELP_FILES ${_out})
endforeach()
add_custom_target(tempix_help_file ALL DEPENDS ${TPX_HELP_FILES})
