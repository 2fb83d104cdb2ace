# cmake -DTEVO_BUILD_DIR=... -DCONSUMER_SOURCE_DIR=... -DWORK_DIR=...
#       -DCXX_COMPILER=... -DGENERATOR=... -P ConsumerProject.cmake
#
# 1. Installs the built library into WORK_DIR/install.
# 2. Configures and builds the consumer project against that installation
#    only, as a host would with find_package(Tevo).
# 3. Runs the consumer's tests.
# Each step stops the script with its output when it fails.
cmake_minimum_required(VERSION 3.25)

function(run_step description)
  execute_process(COMMAND ${ARGN}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${description} failed (${result}):\n${output}")
  endif()
  message(STATUS "${description}: done")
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

# 2. The installation is the only place the consumer may find Tevo in.
run_step("Configuring the consumer project"
  ${CMAKE_COMMAND} -S ${CONSUMER_SOURCE_DIR} -B ${WORK_DIR}/build -G ${GENERATOR}
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
run_step("Building the consumer project" ${CMAKE_COMMAND} --build ${WORK_DIR}/build)

# 3.
run_step("Running the consumer's tests" ${WORK_DIR}/build/tevo_consumer)
