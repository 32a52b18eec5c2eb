# The one table of the package's programs. Every other list of them (the
# install rules and their links, the completion installs, the program
# tests' dependencies, the demo's target, the install test's list) is made
# from what kxp_program records, so that a program cannot drop out of one
# of them alone.
#
#   kxp_program(NAME name FOLDER folder [ALIAS alias] [COMPLETION] [DEMO])
#
# defines the executable `name` from FOLDER/FOLDER_main.cc, linked with
# the folder's library kxp_FOLDER; a missing entry point is a configure
# error. ALIAS is a second name the program gets beside it (in bin/ and in
# the installed layout): the name KXT's and KXE's searches look for.
# COMPLETION: dist/bash-completion/kxp.bash completes it (checked here).
# DEMO: `make demo` builds and runs it.
#
# Recorded: the global property KXP_PROGRAMS (the names, in table order)
# and, on each program's target, KXP_ALIAS, KXP_COMPLETION and KXP_DEMO.
function(kxp_program)
  cmake_parse_arguments(P "COMPLETION;DEMO" "NAME;FOLDER;ALIAS" "" ${ARGN})
  if(NOT P_NAME OR NOT P_FOLDER OR P_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "kxp_program(NAME name FOLDER folder [ALIAS alias] [COMPLETION] [DEMO]): ${ARGN}")
  endif()
  set(main ${P_FOLDER}/${P_FOLDER}_main.cc)
  if(NOT EXISTS ${CMAKE_SOURCE_DIR}/${main})
    message(FATAL_ERROR "kxp_program(${P_NAME}): its entry point ${main} is missing")
  endif()
  set(completion ${CMAKE_SOURCE_DIR}/dist/bash-completion/kxp.bash)
  if(P_COMPLETION)
    file(STRINGS ${completion} registered REGEX "^complete .* ${P_NAME}$")
    if(NOT registered)
      message(FATAL_ERROR "kxp_program(${P_NAME}): dist/bash-completion/kxp.bash does not complete it")
    endif()
  endif()
  add_executable(${P_NAME} ${CMAKE_SOURCE_DIR}/${main})
  target_link_libraries(${P_NAME} PRIVATE kxp_${P_FOLDER})
  set_target_properties(${P_NAME} PROPERTIES
    KXP_ALIAS "${P_ALIAS}" KXP_COMPLETION ${P_COMPLETION} KXP_DEMO ${P_DEMO})
  if(P_ALIAS)
    add_custom_command(TARGET ${P_NAME} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E create_symlink ${P_NAME} $<TARGET_FILE_DIR:${P_NAME}>/${P_ALIAS}
      VERBATIM)
  endif()
  set_property(GLOBAL APPEND PROPERTY KXP_PROGRAMS ${P_NAME})
endfunction()

# The names of the recorded programs, into `out`; with a flag (COMPLETION
# or DEMO), only those that have it.
function(kxp_programs out)
  get_property(names GLOBAL PROPERTY KXP_PROGRAMS)
  if(ARGC GREATER 1)
    set(chosen "")
    foreach(name IN LISTS names)
      get_target_property(flag ${name} KXP_${ARGV1})
      if(flag)
        list(APPEND chosen ${name})
      endif()
    endforeach()
    set(names ${chosen})
  endif()
  set(${out} ${names} PARENT_SCOPE)
endfunction()
