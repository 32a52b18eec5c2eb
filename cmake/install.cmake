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

# Every program of the table (cmake/programs.cmake), its link in bin/ and
# its second name beside it. The install test checks the same list, from
# programs.txt: one line per program, its name, then "alias=NAME" and
# "completion" when it has them.
kxp_programs(kxp_installed)
set(kxp_program_lines "")
foreach(prog IN LISTS kxp_installed)
  install(TARGETS ${prog} RUNTIME DESTINATION ${KXP_PROGRAM_DIR})
  file(CREATE_LINK ../${KXP_PROGRAM_DIR}/${prog} ${kxp_links}/bin/${prog} SYMBOLIC)
  install(FILES ${kxp_links}/bin/${prog} DESTINATION ${CMAKE_INSTALL_BINDIR})
  set(line ${prog})
  get_target_property(alias ${prog} KXP_ALIAS)
  if(alias)
    file(CREATE_LINK ${prog} ${kxp_links}/lib/${alias} SYMBOLIC)
    install(FILES ${kxp_links}/lib/${alias} DESTINATION ${KXP_PROGRAM_DIR})
    string(APPEND line " alias=${alias}")
  endif()
  # Completion of the companions' options, where bash-completion looks.
  get_target_property(completion ${prog} KXP_COMPLETION)
  if(completion)
    install(FILES ${CMAKE_SOURCE_DIR}/dist/bash-completion/kxp.bash
            DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ${prog})
    string(APPEND line " completion")
  endif()
  string(APPEND kxp_program_lines "${line}\n")
endforeach()
file(WRITE ${CMAKE_BINARY_DIR}/programs.txt "${kxp_program_lines}")

install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
file(GLOB kxp_docs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/*.md)
install(FILES ${kxp_docs} DESTINATION ${CMAKE_INSTALL_DOCDIR})


# Man pages: docs/man/NAME.SECTION.scd -> man/NAME.SECTION.gz. Section 1
# holds one page per program of the table, no more and no less.
find_program(SCDOC scdoc REQUIRED)
find_program(GZIP gzip REQUIRED)
file(GLOB kxp_man_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/man/*.scd)
set(kxp_man_outputs "")
set(kxp_paged "")
foreach(src IN LISTS kxp_man_sources)
  get_filename_component(page ${src} NAME)
  string(REGEX REPLACE "\\.scd$" "" page ${page})
  string(REGEX MATCH "[0-9]$" section ${page})
  string(REGEX REPLACE "\\.[0-9]$" "" name ${page})
  if(section STREQUAL "1")
    if(NOT name IN_LIST kxp_installed)
      message(FATAL_ERROR "docs/man/${page}.scd: no program ${name} in the table")
    endif()
    list(APPEND kxp_paged ${name})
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
foreach(prog IN LISTS kxp_installed)
  if(NOT prog IN_LIST kxp_paged)
    message(FATAL_ERROR "program ${prog} has no man page docs/man/${prog}.1.scd")
  endif()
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

# Everything an install copies, and nothing else.
add_custom_target(shipped)
add_dependencies(shipped ${kxp_installed} man changelog)

# What a user gets from `make install` and `make deb`, checked on a scratch
# root: in a tree of the shipped configuration (cmake/release.cmake) that
# the test builds beside this one, not in this tree with its fault seam.
# The sample tape program it runs KXT with is a fixture of this tree.
set(kxp_release_tree ${CMAKE_BINARY_DIR}/release-tree)
add_test(NAME install_release_tree
         COMMAND ${CMAKE_COMMAND} -DSOURCE=${CMAKE_SOURCE_DIR} -DTREE=${kxp_release_tree}
                 -DGENERATOR=${CMAKE_GENERATOR} -DC_COMPILER=${CMAKE_C_COMPILER}
                 -DCXX_COMPILER=${CMAKE_CXX_COMPILER} -P ${CMAKE_SOURCE_DIR}/cmake/release_tree.cmake)
set_tests_properties(install_release_tree PROPERTIES TIMEOUT 900 FIXTURES_SETUP release_tree)
add_test(NAME install COMMAND sh ${CMAKE_SOURCE_DIR}/tests/install_test.sh ${kxp_release_tree}
         ${CMAKE_SOURCE_DIR} ${kxp_release_tree}/programs.txt $<TARGET_FILE_DIR:faketape>)
set_tests_properties(install PROPERTIES TIMEOUT 600 FIXTURES_REQUIRED release_tree)
