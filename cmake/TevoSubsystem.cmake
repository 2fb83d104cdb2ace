# tevo_subsystem(<name> SOURCES ... [DEPENDS <subsystem or package targets>...])
#
# Declares one subsystem as an object library `tevo_<name>` that links only
# what it names in DEPENDS. Its objects become part of the shared library
# `tevo` and of the static library `tevo_internal`. A dependency cycle between
# subsystems is a CMake error.
#
# Symbols are hidden unless a declaration is marked TEVO_API
# (include/tevo/Export.hpp): the shared library exports its public surface
# only.
function(tevo_subsystem name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_library(tevo_${name} OBJECT ${ARG_SOURCES})
  target_include_directories(tevo_${name} PUBLIC
    ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
  target_link_libraries(tevo_${name} PUBLIC ${ARG_DEPENDS})
  set_target_properties(tevo_${name} PROPERTIES
    CXX_VISIBILITY_PRESET hidden C_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  set_property(GLOBAL APPEND PROPERTY TEVO_OBJECT_LIBRARIES tevo_${name})
endfunction()

# tevo_test(<name> SOURCES ... [LIBRARIES ...])
#
# One GoogleTest program linked against the static library `tevo_internal`,
# so that it reaches the internal classes the shared library hides.
function(tevo_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE
    ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE tevo_internal ${ARG_LIBRARIES} GTest::gtest GTest::gtest_main)
  # The library the tests call is optimised as a host gets it; the test code
  # itself needs no more than -O1, which takes a third less time to compile.
  target_compile_options(${name} PRIVATE $<$<CONFIG:Release>:-O1>)
  # Each test is labelled with its program, so that `ctest -L` can run one
  # program's tests again (scripts/test does, under another BLAS kernel).
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    PROPERTIES ENVIRONMENT "OPENBLAS_NUM_THREADS=1" LABELS ${name}
    DISCOVERY_TIMEOUT 60)
endfunction()

# tevo_check_internal_links(<directory>...)
#
# Stops the configuration when a target below one of the directories links
# the shared library `tevo`: code inside the tree links `tevo_internal`, and a
# program that linked both would hold two copies of every internal object.
function(tevo_check_internal_links)
  foreach(dir IN LISTS ARGN)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      set(links "")
      if(NOT type STREQUAL "INTERFACE_LIBRARY")
        get_target_property(direct ${target} LINK_LIBRARIES)
        if(direct)
          list(APPEND links ${direct})
        endif()
      endif()
      get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
      if(interface)
        list(APPEND links ${interface})
      endif()
      if("tevo" IN_LIST links OR "Tevo::tevo" IN_LIST links)
        message(FATAL_ERROR
          "Tevo: target ${target} links the shared library tevo; targets inside the "
          "tree link tevo_internal (the shared library hides the internal classes)")
      endif()
    endforeach()
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    if(subdirs)
      tevo_check_internal_links(${subdirs})
    endif()
  endforeach()
endfunction()
