# tevo_subsystem(<name> SOURCES ... [DEPENDS <subsystem or package targets>...])
#
# Declares one subsystem as an object library `tevo_<name>` that links only
# what it names in DEPENDS. Its objects become part of the shared library
# `tevo`. A dependency cycle between subsystems is a CMake error.
function(tevo_subsystem name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_library(tevo_${name} OBJECT ${ARG_SOURCES})
  target_include_directories(tevo_${name} PUBLIC
    ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
  target_link_libraries(tevo_${name} PUBLIC ${ARG_DEPENDS})
  set_property(GLOBAL APPEND PROPERTY TEVO_OBJECT_LIBRARIES tevo_${name})
endfunction()

# tevo_test(<name> SOURCES ... [LIBRARIES ...])
#
# One GoogleTest program linked against the shared library `tevo`.
function(tevo_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE
    ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE tevo ${ARG_LIBRARIES} GTest::gtest GTest::gtest_main)
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    PROPERTIES ENVIRONMENT "OPENBLAS_NUM_THREADS=1"
    DISCOVERY_TIMEOUT 60)
endfunction()
