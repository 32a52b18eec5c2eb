# Install layout, man pages and the Debian package.
#
#   PREFIX/lib/kxp/       the programs, with TAPE.EXE and SHELVER.EXE as links
#                         to the companions: KXT and KXE search their own
#                         directory (the resolved executable's) for them
#   PREFIX/bin/           links to the programs in lib/kxp
#   PREFIX/share/man/     one page per program (section 1), the control files
#                         and the catalog format (section 5)
#   PREFIX/share/doc/kxp/ README and docs/*.md
include(GNUInstallDirs)

set(KXP_VERSION ${PROJECT_VERSION})
set(KXP_PROGRAM_DIR lib/kxp)
set(kxp_links ${CMAKE_BINARY_DIR}/install-links)
file(MAKE_DIRECTORY ${kxp_links}/bin ${kxp_links}/lib)

set(kxp_programs kxt kxe upgrade kxlist kxfind kxp-tape kxp-shelver)
set(kxp_installed "")
foreach(prog IN LISTS kxp_programs)
  if(TARGET ${prog})
    list(APPEND kxp_installed ${prog})
    install(TARGETS ${prog} RUNTIME DESTINATION ${KXP_PROGRAM_DIR})
    file(CREATE_LINK ../${KXP_PROGRAM_DIR}/${prog} ${kxp_links}/bin/${prog} SYMBOLIC)
    install(FILES ${kxp_links}/bin/${prog} DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

# The names KXT's and KXE's searches look for, beside them.
foreach(pair "TAPE.EXE:kxp-tape" "SHELVER.EXE:kxp-shelver")
  string(REPLACE ":" ";" pair ${pair})
  list(GET pair 0 alias)
  list(GET pair 1 target)
  if(TARGET ${target})
    file(CREATE_LINK ${target} ${kxp_links}/lib/${alias} SYMBOLIC)
    install(FILES ${kxp_links}/lib/${alias} DESTINATION ${KXP_PROGRAM_DIR})
  endif()
endforeach()

install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
# Completion of the companions' options, where bash-completion looks.
foreach(name kxlist kxfind kxp-tape)
  install(FILES ${CMAKE_SOURCE_DIR}/dist/bash-completion/kxp.bash
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ${name})
endforeach()
file(GLOB kxp_docs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/*.md)
install(FILES ${kxp_docs} DESTINATION ${CMAKE_INSTALL_DOCDIR})


# Man pages: docs/man/NAME.SECTION.scd -> man/NAME.SECTION.gz. A program's
# page is built only when the program is.
find_program(SCDOC scdoc REQUIRED)
find_program(GZIP gzip REQUIRED)
file(GLOB kxp_man_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/man/*.scd)
set(kxp_man_outputs "")
foreach(src IN LISTS kxp_man_sources)
  get_filename_component(page ${src} NAME)
  string(REGEX REPLACE "\\.scd$" "" page ${page})
  string(REGEX MATCH "[0-9]$" section ${page})
  string(REGEX REPLACE "\\.[0-9]$" "" name ${page})
  if(section STREQUAL "1" AND NOT TARGET ${name})
    continue()
  endif()
  set(out ${CMAKE_BINARY_DIR}/man/${page})
  add_custom_command(
    OUTPUT ${out} ${out}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND sh -c "\"$0\" < \"$2\" > \"$3\" && \"$1\" -9nkf \"$3\"" ${SCDOC} ${GZIP} ${src} ${out}
    DEPENDS ${src}
    COMMENT "Man page ${page}"
    VERBATIM)
  list(APPEND kxp_man_outputs ${out})
  install(FILES ${out}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endforeach()
add_custom_target(man ALL DEPENDS ${kxp_man_outputs})

# The copyright file and the changelog, where Debian keeps them (the
# changelog compressed as policy wants it). Its latest entry must name the
# version being built.
file(STRINGS ${CMAKE_SOURCE_DIR}/cmake/deb/changelog kxp_changelog_head LIMIT_COUNT 1)
if(NOT kxp_changelog_head MATCHES "^kxp \\(${KXP_VERSION}\\) ")
  message(FATAL_ERROR "cmake/deb/changelog: the latest entry is not version ${KXP_VERSION}")
endif()
install(FILES ${CMAKE_SOURCE_DIR}/cmake/deb/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
set(kxp_changelog_gz ${CMAKE_BINARY_DIR}/deb/changelog.gz)
add_custom_command(
  OUTPUT ${kxp_changelog_gz}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/deb
  COMMAND sh -c "\"$0\" -9nc < \"$1\" > \"$2\"" ${GZIP} ${CMAKE_SOURCE_DIR}/cmake/deb/changelog
          ${kxp_changelog_gz}
  DEPENDS ${CMAKE_SOURCE_DIR}/cmake/deb/changelog
  COMMENT "changelog.gz"
  VERBATIM)
add_custom_target(changelog ALL DEPENDS ${kxp_changelog_gz})
install(FILES ${kxp_changelog_gz} DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The Debian package, from the same rules.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kxp)
set(CPACK_PACKAGE_VERSION ${KXP_VERSION})
set(CPACK_PACKAGE_CONTACT "KXP maintainers <maintainers@kxp.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "catalog of removable media: tapes and diskettes")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "KXT catalogues backup tapes into a catalog database, KXE deletes chosen\n files from catalogued diskettes, UPGRADE converts a catalog's record\n format; kxlist, kxfind and the tape reporter and cataloguer companions\n list, search and fill the catalog on Linux.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)

# What a user gets from `make install` and `make deb`, checked on a scratch root.
add_test(NAME install COMMAND sh ${CMAKE_SOURCE_DIR}/tests/install_test.sh ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
set_tests_properties(install PROPERTIES TIMEOUT 600)
