# What `cmake --install` puts where, and the Debian package CPack makes of it (scripts/package.sh):
# the programs, the menu entry and its icons, the AppStream metadata, the client certificate pair in
# the data directory where the program looks for it, the team's daily timer, and the copyright file
# and changelog that Debian asks for. Included last, so that every program target is known here.
install(TARGETS ParserVelmora velmora-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES app/ParserVelmora.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
# What software centres list the program by; its launchable is the menu entry above.
install(FILES packaging/ru.velmora.ParserVelmora.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(size 16 24 32 48 256)
    install(FILES app/icons/parservelmora-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME parservelmora.png)
endforeach()
# The team's daily searches as a systemd user timer, enabled by nobody: each user turns it on once the
# team database is set. User units live under /usr/lib whatever the libdir, as systemd looks only there.
install(FILES packaging/velmora-team-daily.service packaging/velmora-team-daily.timer
        DESTINATION lib/systemd/user)
# install(FILES) gives 0644: every user of the machine reads the pair (the key has its pass phrase).
install(FILES ${CMAKE_BINARY_DIR}/01cert.pem ${CMAKE_BINARY_DIR}/01key.pem DESTINATION ${CMAKE_INSTALL_DATADIR}/${VELMORA_PACKAGE_NAME})

set(VELMORA_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/${VELMORA_PACKAGE_NAME})
install(FILES packaging/copyright DESTINATION ${VELMORA_DOC_DIR})
# Debian wants the changelog and the manual pages compressed, byte for byte the same from one build to
# the next.
find_program(GZIP_EXECUTABLE gzip REQUIRED)
set(velmora_gzipped)
foreach(file changelog ParserVelmora.1 velmora-cli.1)
    add_custom_command(
        OUTPUT ${CMAKE_BINARY_DIR}/packaging/${file}.gz
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
        COMMAND ${GZIP_EXECUTABLE} -9 -n -c ${PROJECT_SOURCE_DIR}/packaging/${file} > ${CMAKE_BINARY_DIR}/packaging/${file}.gz
        DEPENDS ${PROJECT_SOURCE_DIR}/packaging/${file}
        COMMENT "Compressing packaging/${file}")
    list(APPEND velmora_gzipped ${CMAKE_BINARY_DIR}/packaging/${file}.gz)
endforeach()
add_custom_target(package_documents ALL DEPENDS ${velmora_gzipped})
install(FILES ${CMAKE_BINARY_DIR}/packaging/changelog.gz DESTINATION ${VELMORA_DOC_DIR})
install(FILES ${CMAKE_BINARY_DIR}/packaging/ParserVelmora.1.gz ${CMAKE_BINARY_DIR}/packaging/velmora-cli.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${VELMORA_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
# A Debian package lives under /usr whatever prefix a hand install was configured with; the program
# finds its data directory beside itself, so both layouts work.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER
    "Parser Velmora maintainers <maintainers@users.noreply.c-seed-0a11494d.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "collects vacancies from the Velmora job site into a table")
# The summary is the synopsis line; this is the extended description under it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Парсер Velmora walks every list page of a vacancy search on the Velmora job
site, fetches each vacancy card at a polite pace and writes the title,
company, duties, salary, contact person, phone and e-mail of every card to a
spreadsheet-ready CSV file.")
# The libraries the programs link come from dpkg-shlibdeps; the window also needs Qt's platform
# plugins, which it loads at run time and no linker sees.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
# The result file is opened with the desktop's default program.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
include(CPack)
