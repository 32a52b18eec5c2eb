# Configures and builds a tree of the shipped configuration (release.cmake)
# with only what an install needs (the target `shipped`): the install test's
# tree. Script mode:
#   cmake -DSOURCE=dir -DTREE=dir -DGENERATOR=name -DC_COMPILER=path
#         -DCXX_COMPILER=path -P cmake/release_tree.cmake
foreach(var SOURCE TREE GENERATOR C_COMPILER CXX_COMPILER)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "release_tree.cmake: -D${var}=... is needed")
  endif()
endforeach()
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${TREE} -G ${GENERATOR} -C ${SOURCE}/cmake/release.cmake
          -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
  OUTPUT_QUIET
  COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CMAKE_COMMAND} --build ${TREE} --target shipped OUTPUT_QUIET
                COMMAND_ERROR_IS_FATAL ANY)
