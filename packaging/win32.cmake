# The Windows zip: tempix.exe, stripped, with the help beside it.
set(_stage ${CMAKE_CURRENT_BINARY_DIR}/zip)
set(_zip ${CMAKE_BINARY_DIR}/tempix-${TPX_VERSION}-win32.zip)
set(_names tempix.exe)
set(_copy_help)
foreach(_f IN LISTS TPX_HELP_FILES)
    get_filename_component(_n ${_f} NAME)
    list(APPEND _names ${_n})
    list(APPEND _copy_help COMMAND ${CMAKE_COMMAND} -E copy ${_f} ${_stage}/${_n})
endforeach()
add_custom_command(
    OUTPUT ${_zip}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${_stage}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_stage}
    COMMAND ${CMAKE_STRIP} -o ${_stage}/tempix.exe $<TARGET_FILE:tempix>
    ${_copy_help}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${_zip}
    COMMAND ${CMAKE_COMMAND} -E chdir ${_stage} ${CMAKE_COMMAND} -E tar cf ${_zip} --format=zip -- ${_names}
    DEPENDS tempix ${TPX_HELP_FILES}
    COMMENT "Packing tempix-${TPX_VERSION}-win32.zip")
add_custom_target(tempix_zip ALL DEPENDS ${_zip})
