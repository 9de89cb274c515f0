# The system install and the Debian package.
#
# `cmake --install build --prefix /path/to/door` lays out a door folder (the rules in
# CMakeLists.txt). The rules here belong to the component `system`, which only an
# install that names it gets: `cmake --install build --component system --prefix /usr/local`,
# and the package that `make deb` builds with CPack.
#
# Debian policy puts games in /usr/games with their manual pages in section 6; kvlsetup,
# kvlhost and kvlleague belong to the game and go there too (their pages are in section 8: they
# are tools of the sysop's, never of the caller's).
set(KVL_SYSTEM_PROGRAM_DIR games)
set(KVL_SYSTEM_TEMPLATE_DIR share/korvalo/door)
set(KVL_SYSTEM_DOC_DIR share/doc/korvalo)

set(KVL_SYSTEM_PROGRAMS kvl kvlsetup kvlscores)
if(TARGET kvlhost)
  list(APPEND KVL_SYSTEM_PROGRAMS kvlhost)
endif()
install(TARGETS ${KVL_SYSTEM_PROGRAMS} DESTINATION ${KVL_SYSTEM_PROGRAM_DIR} COMPONENT system
        EXCLUDE_FROM_ALL)
if(TARGET kvlhost-ssh)
  # Beside the games, out of the dynamic linker's own folders: a module, not a shared library.
  install(TARGETS kvlhost-ssh DESTINATION lib/games/korvalo COMPONENT system EXCLUDE_FROM_ALL)
endif()
# A template to copy: the package never writes into a sysop's door folder, so an update
# can never replace anyone's KVL.SCO.
install(FILES data/KVL.TXT data/KVL.SCO DESTINATION ${KVL_SYSTEM_TEMPLATE_DIR}
        COMPONENT system EXCLUDE_FROM_ALL)

# Every manual page in man/, section by its suffix, compressed as Debian wants them.
file(GLOB KVL_MAN_PAGES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/man/*.[1-9])
set(KVL_MAN_GZ)
foreach(page ${KVL_MAN_PAGES})
  get_filename_component(name ${page} NAME)
  string(REGEX REPLACE ".*\\.([1-9])$" "\\1" section ${name})
  set(gz ${CMAKE_BINARY_DIR}/man/${name}.gz)
  add_custom_command(OUTPUT ${gz}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND gzip -9n -c ${page} > ${gz}
    DEPENDS ${page} VERBATIM)
  list(APPEND KVL_MAN_GZ ${gz})
  install(FILES ${gz} DESTINATION share/man/man${section} COMPONENT system EXCLUDE_FROM_ALL)
endforeach()
set(KVL_CHANGELOG_GZ ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz)
add_custom_command(OUTPUT ${KVL_CHANGELOG_GZ}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
  COMMAND gzip -9n -c ${CMAKE_SOURCE_DIR}/packaging/changelog > ${KVL_CHANGELOG_GZ}
  DEPENDS ${CMAKE_SOURCE_DIR}/packaging/changelog VERBATIM)
add_custom_target(kvl_system_files ALL DEPENDS ${KVL_MAN_GZ} ${KVL_CHANGELOG_GZ})
install(FILES packaging/copyright DESTINATION ${KVL_SYSTEM_DOC_DIR} COMPONENT system
        EXCLUDE_FROM_ALL)
# The sysop's documents and the samples the recipes name.
install(FILES README.md docs/sysop.md DESTINATION ${KVL_SYSTEM_DOC_DIR} COMPONENT system
        EXCLUDE_FROM_ALL)
install(FILES docs/samples/README.md docs/samples/DOOR.SYS docs/samples/DOOR32.SYS
              docs/samples/kvl-serial
        DESTINATION ${KVL_SYSTEM_DOC_DIR}/examples COMPONENT system EXCLUDE_FROM_ALL)
# The services, installed disabled, and the login program the serial one runs.
install(FILES packaging/kvlhost.service packaging/kvl-serial@.service
        DESTINATION lib/systemd/system COMPONENT system EXCLUDE_FROM_ALL)
install(PROGRAMS docs/samples/kvl-serial DESTINATION lib/korvalo COMPONENT system
        EXCLUDE_FROM_ALL)
# Files only a Debian package has: its changelog and the notes to lintian.
install(FILES ${KVL_CHANGELOG_GZ} DESTINATION ${KVL_SYSTEM_DOC_DIR} COMPONENT debian
        EXCLUDE_FROM_ALL)

install(FILES packaging/lintian-overrides DESTINATION share/lintian/overrides RENAME korvalo
        COMPONENT debian EXCLUDE_FROM_ALL)

# Debian's hardening for optimised builds: fortified libc calls, a read-only GOT.
set(KVL_HARDENED kvl_platform kvl_posix kvl_door kvl_game kvl_setup ${KVL_SYSTEM_PROGRAMS})
if(TARGET kvl_host)
  list(APPEND KVL_HARDENED kvl_host)
endif()
foreach(t ${KVL_HARDENED})
  target_compile_definitions(${t} PRIVATE $<$<CONFIG:Release,RelWithDebInfo>:_FORTIFY_SOURCE=2>)
endforeach()
foreach(t ${KVL_SYSTEM_PROGRAMS})
  target_link_options(${t} PRIVATE -Wl,-z,relro,-z,now)
endforeach()

# kvlhost goes beside kvl wherever the tree builds it; looked for once the whole tree is read,
# since its target may be defined after this file.
function(kvl_package_kvlhost)
  if(TARGET kvlhost)
    install(TARGETS kvlhost kvlleague DESTINATION ${KVL_SYSTEM_PROGRAM_DIR} COMPONENT system
            EXCLUDE_FROM_ALL)
    target_link_options(kvlhost PRIVATE -Wl,-z,relro,-z,now)
    target_link_options(kvlleague PRIVATE -Wl,-z,relro,-z,now)
    foreach(t kvl_league kvl_league_tool)
      target_compile_definitions(${t} PRIVATE $<$<CONFIG:Release,RelWithDebInfo>:_FORTIFY_SOURCE=2>)
    endforeach()
  endif()
endfunction()
cmake_language(DEFER CALL kvl_package_kvlhost)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvalo)
set(CPACK_PACKAGE_VENDOR "Korvalo maintainers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Korvalo maintainers <maintainers@korvalo.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "card game door for BBS callers")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL system debian)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_DEBIAN_PACKAGE_NAME korvalo)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# kvlleague's packets travel by binkd.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS binkd)
# The web page's font, linked from share/korvalo/web.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-dejavu-core")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://korvalo.example/")
# The synopsis is the summary above; CPack indents these lines and dots the empty one.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Korvalo is a door for a bulletin board system: a blackjack variant with a
Joker, ten rounds a game, stakes from $1,000 to $1,000,000 and balances kept
for the calendar month. The BBS starts kvl with the caller on a serial line,
on standard input and output or on a telnet socket (DOOR.SYS, DOOR32.SYS or
CALLINFO.BBS). kvlsetup writes its configuration file; kvlhost offers the
door on a telnet port without a BBS; kvlleague shares the month's standings
between boards over binkd.

Copy the template door folder /usr/share/korvalo/door to where the BBS runs
its doors.")
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
