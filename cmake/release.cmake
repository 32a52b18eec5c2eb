# The configuration `make install` and `make deb` ship, and the install
# test checks (an initial cache: cmake -C cmake/release.cmake): optimised,
# without the test-only file fault seam.
set(CMAKE_BUILD_TYPE Release CACHE STRING "" FORCE)
set(KXP_FAULT_SEAM OFF CACHE BOOL "" FORCE)
