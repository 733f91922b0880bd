# Linux: the program and its help side by side in lib/tempix/, a launcher in
# bin/, a desktop entry and the icon in the hicolor theme.
set(TPX_PKGLIBDIR lib/tempix)

install(TARGETS tempix RUNTIME DESTINATION ${TPX_PKGLIBDIR})
install(FILES ${TPX_HELP_FILES} DESTINATION ${TPX_PKGLIBDIR})

# The launcher is a relative symbolic link: the program finds its help through
# /proc/self/exe, which names the real file, and the tree can be moved whole.
install(CODE "
    set(_link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/tempix\")
    message(STATUS \"Installing: \${_link}\")
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
    file(REMOVE \"\${_link}\")
    file(CREATE_LINK ../${TPX_PKGLIBDIR}/tempix \"\${_link}\" SYMBOLIC)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${_link}\")
")

install(FILES tempix.desktop DESTINATION share/applications)
# Software centres find the metadata under the name of its component id.
install(FILES tempix.metainfo.xml DESTINATION share/metainfo RENAME org.example.tempix.metainfo.xml)

# The copyright file, the changelog and the manual page in English and
# German, compressed as Debian wants them (gzip -9n: no name, no time, the
# same bytes on every build).
find_program(TPX_GZIP gzip REQUIRED)
set(_docs ${CMAKE_CURRENT_BINARY_DIR}/doc)
configure_file(tempix.1.in ${_docs}/man/tempix.1 @ONLY)
configure_file(tempix.de.1.in ${_docs}/man/de/tempix.1 @ONLY)
set(_gz_sources ${CMAKE_CURRENT_SOURCE_DIR}/changelog ${_docs}/man/tempix.1 ${_docs}/man/de/tempix.1)
set(_gz_outputs ${_docs}/changelog.gz ${_docs}/man/tempix.1.gz ${_docs}/man/de/tempix.1.gz)
foreach(_in _out IN ZIP_LISTS _gz_sources _gz_outputs)
    add_custom_command(
        OUTPUT ${_out}
        COMMAND sh -c "${TPX_GZIP} -9n -c \"$1\" > \"$2\"" sh ${_in} ${_out}
        DEPENDS ${_in}
        VERBATIM)
endforeach()
add_custom_target(tempix_docs ALL DEPENDS ${_gz_outputs})
install(FILES copyright ${_docs}/changelog.gz DESTINATION share/doc/tempix)
install(FILES ${_docs}/man/tempix.1.gz DESTINATION share/man/man1)
install(FILES ${_docs}/man/de/tempix.1.gz DESTINATION share/man/de/man1)

find_program(TPX_ICOTOOL icotool)
if(TPX_ICOTOOL)
    set(_ico ${CMAKE_SOURCE_DIR}/res/tempix.ico)
    set(_pngs)
    foreach(_size 16 32 48)
        set(_png ${CMAKE_CURRENT_BINARY_DIR}/icons/${_size}/tempix.png)
        add_custom_command(
            OUTPUT ${_png}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/icons/${_size}
            COMMAND ${CMAKE_COMMAND} -DICOTOOL=${TPX_ICOTOOL} -DICO=${_ico} -DSIZE=${_size} -DOUT=${_png} -P
                    ${CMAKE_CURRENT_SOURCE_DIR}/ico2png.cmake
            DEPENDS ${_ico} ${CMAKE_CURRENT_SOURCE_DIR}/ico2png.cmake
            COMMENT "Icon ${_size}x${_size} from tempix.ico")
        list(APPEND _pngs ${_png})
        install(FILES ${_png} DESTINATION share/icons/hicolor/${_size}x${_size}/apps OPTIONAL)
    endforeach()
    add_custom_target(tempix_icons ALL DEPENDS ${_pngs})
else()
    message(WARNING "icotool (icoutils) not found: the install has no icons")
endif()

# The Debian package. Its dependencies are the packages of the shared
# libraries the program links, as dpkg-shlibdeps finds them.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tempix)
set(CPACK_PACKAGE_VERSION ${TPX_VERSION})
set(CPACK_PACKAGE_VENDOR "Tempix")
set(CPACK_PACKAGE_CONTACT "Tempix Developers <tempix@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "delay times and metronome click for a tempo")
# Lines of at most 80 characters, as Debian's tools show them.
set(CPACK_PACKAGE_DESCRIPTION
    "Tempix shows the delay time in milliseconds of ten note values at a tempo
of 12 to 300 BPM and plays a metronome click at that tempo through the sound
card, a short beep or a MIDI percussion note. Its window is in German.")
# Found by no library: Qt's Wayland plugin, which the program loads in a
# Wayland session. dpkg-shlibdeps adds the libraries it links.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-wayland")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
