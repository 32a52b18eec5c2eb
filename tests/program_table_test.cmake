# A program of the table whose entry point is missing (a renamed or lost
# *_main.cc) stops the configure with the file it looked for, rather than
# leaving the program out. Run in script mode from the source root:
#   cmake -P tests/program_table_test.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/programs.cmake)
kxp_program(NAME kxp-missing FOLDER kxp_missing)
message("kxp_program went on without kxp_missing/kxp_missing_main.cc")
