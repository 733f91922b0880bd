# The help files: each res/help/NAME.txt compiles into NAME.hlp (Windows
# Help) and NAME.chm (Compiled HTML Help) beside the program in the build
# tree, which both the Linux package and the Windows zip ship. The compiler
# is tools/hlpgen, built for the machine that builds, also in a cross build
# (with the host's C++ compiler); it writes the .hlp itself, and for the .chm
# the pages, the contents and the project that Debian's chmcmd compiles;
# chmsettle then takes chmcmd's time of day out of the file.
file(GLOB _tpx_help_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/res/help/*.txt)
set(_hlpgen_sources ${CMAKE_SOURCE_DIR}/tools/hlpgen/hlpgen.cpp ${CMAKE_SOURCE_DIR}/tools/hlpgen/hlpcompile.cpp)
set(_chmsettle_source ${CMAKE_SOURCE_DIR}/tools/hlpgen/chmsettle.cpp)
find_program(TPX_CHMCMD NAMES chmcmd REQUIRED NO_CMAKE_FIND_ROOT_PATH)
if(TARGET hlpgen)
    set(_hlpgen $<TARGET_FILE:hlpgen>)
    set(_hlpgen_dep hlpgen)
    set(_chmsettle $<TARGET_FILE:chmsettle>)
    set(_chmsettle_dep chmsettle)
else()
    find_program(TPX_HOST_CXX NAMES c++ g++ clang++ REQUIRED NO_CMAKE_FIND_ROOT_PATH)
    set(_hlpgen ${CMAKE_BINARY_DIR}/host/hlpgen)
    set(_hlpgen_dep ${_hlpgen})
    set(_chmsettle ${CMAKE_BINARY_DIR}/host/chmsettle)
    set(_chmsettle_dep ${_chmsettle})
    add_custom_command(
        OUTPUT ${_hlpgen}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/host
        COMMAND ${TPX_HOST_CXX} -std=c++20 -O1 -o ${_hlpgen} ${_hlpgen_sources}
        DEPENDS ${_hlpgen_sources} ${CMAKE_SOURCE_DIR}/tools/hlpgen/hlpcompile.h
                ${CMAKE_SOURCE_DIR}/tools/hlpgen/format/hlpformat.h
        COMMENT "Building the help compiler for the host"
        VERBATIM)
    add_custom_command(
        OUTPUT ${_chmsettle}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/host
        COMMAND ${TPX_HOST_CXX} -std=c++20 -O1 -o ${_chmsettle} ${_chmsettle_source} -lchm
        DEPENDS ${_chmsettle_source}
        COMMENT "Building chmsettle for the host"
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
    # The project in a folder of its own, made afresh each time.
    set(_stage ${CMAKE_BINARY_DIR}/chm/${_name})
    set(_chm ${CMAKE_BINARY_DIR}/${_name}.chm)
    add_custom_command(
        OUTPUT ${_chm}
        COMMAND ${CMAKE_COMMAND} -E rm -rf ${_stage}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${_stage}
        COMMAND ${_hlpgen} --html ${_src} ${_stage} ${_name}
        COMMAND ${CMAKE_COMMAND} -E chdir ${_stage} ${TPX_CHMCMD} --no-html-scan ${_name}.hhp
        COMMAND ${_chmsettle} ${_stage}/${_name}.chm ${_chm}
        DEPENDS ${_hlpgen_dep} ${_chmsettle_dep} ${_src}
        COMMENT "Compiling the help file ${_name}.chm"
        VERBATIM)
    list(APPEND TPX_HELP_FILES ${_out} ${_chm})
endforeach()
add_custom_target(tempix_help_file ALL DEPENDS ${TPX_HELP_FILES})
