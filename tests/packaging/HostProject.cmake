# cmake -DTEVO_BUILD_DIR=... -DHOST_SOURCE_DIR=... -DWORK_DIR=...
#       -DCXX_COMPILER=... -DGENERATOR=... -DHOST_PROGRAMS=<name;...>
#       [-DHOST_CONFIGURE_ARGS=<arg;...>] [-DHOST_ARGS_<name>=<arg;...>...]
#       -P HostProject.cmake
#
# Builds and runs a host project outside Tevo's tree (tests/consumer,
# examples/) the way a host does:
# 1. installs the built library into WORK_DIR/install;
# 2. configures and builds the host project against that installation only,
#    through find_package(Tevo);
# 3. runs the project's programs HOST_PROGRAMS in turn, each <name> with the
#    arguments HOST_ARGS_<name>.
# Each step stops the script with its output when it fails; the program's
# own output is shown when it succeeds as well.
cmake_minimum_required(VERSION 3.25)

function(run_step description)
  execute_process(COMMAND ${ARGN}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${description} failed (${result}):\n${output}")
  endif()
  message(STATUS "${description}: done")
  set(step_output "${output}" PARENT_SCOPE)
endfunction()

set(prefix ${WORK_DIR}/install)
file(REMOVE_RECURSE ${WORK_DIR})

# 1.
run_step("Installing Tevo into ${prefix}"
  ${CMAKE_COMMAND} --install ${TEVO_BUILD_DIR} --prefix ${prefix})
file(GLOB_RECURSE internal_headers LIST_DIRECTORIES false RELATIVE ${prefix}/include
     ${prefix}/include/*)
foreach(header IN LISTS internal_headers)
  if(NOT header MATCHES "^tevo/[A-Za-z]+\\.hpp$")
    message(FATAL_ERROR "The installation holds a header outside include/tevo: ${header}")
  endif()
endforeach()

# 2. The installation is the only place the host may find Tevo in.
run_step("Configuring the host project ${HOST_SOURCE_DIR}"
  ${CMAKE_COMMAND} -S ${HOST_SOURCE_DIR} -B ${WORK_DIR}/build -G ${GENERATOR}
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF ${HOST_CONFIGURE_ARGS})
run_step("Building the host project" ${CMAKE_COMMAND} --build ${WORK_DIR}/build)

# 3.
foreach(program IN LISTS HOST_PROGRAMS)
  run_step("Running ${program}" ${WORK_DIR}/build/${program} ${HOST_ARGS_${program}})
  message("${step_output}")
endforeach()
