# Finds every library Tevo builds against and stops with the name of the
# Debian package that provides it when one is missing. scripts/install-deps
# installs all of them.

# tevo_find(<target> PACKAGE <debian package> HEADER <header> [HEADER_SUFFIX <dir>]
#           LIBRARIES <lib>...)
# Creates the imported interface target Tevo::<target>.
function(tevo_find target)
  cmake_parse_arguments(ARG "" "PACKAGE;HEADER;HEADER_SUFFIX" "LIBRARIES" ${ARGN})
  find_path(TEVO_${target}_INCLUDE_DIR ${ARG_HEADER} PATH_SUFFIXES ${ARG_HEADER_SUFFIX})
  if(NOT TEVO_${target}_INCLUDE_DIR)
    message(FATAL_ERROR "Tevo: header ${ARG_HEADER} not found; install the Debian package ${ARG_PACKAGE} (scripts/install-deps does)")
  endif()
  set(libs "")
  foreach(lib IN LISTS ARG_LIBRARIES)
    find_library(TEVO_${target}_${lib}_LIBRARY ${lib})
    if(NOT TEVO_${target}_${lib}_LIBRARY)
      message(FATAL_ERROR "Tevo: library ${lib} not found; install the Debian package ${ARG_PACKAGE} (scripts/install-deps does)")
    endif()
    list(APPEND libs ${TEVO_${target}_${lib}_LIBRARY})
  endforeach()
  add_library(Tevo::${target} INTERFACE IMPORTED GLOBAL)
  set_target_properties(Tevo::${target} PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${TEVO_${target}_INCLUDE_DIR}"
    INTERFACE_LINK_LIBRARIES "${libs}")
endfunction()

find_package(Threads REQUIRED)

find_package(GTest QUIET)
if(TEVO_BUILD_TESTS AND NOT GTest_FOUND)
  message(FATAL_ERROR "Tevo: GoogleTest not found; install the Debian package libgtest-dev")
endif()
if(TEVO_BUILD_BENCHMARKS)
  find_package(benchmark QUIET)
  if(NOT benchmark_FOUND)
    message(FATAL_ERROR "Tevo: Google Benchmark not found; install the Debian package libbenchmark-dev")
  endif()
endif()

find_package(Eigen3 3.3 QUIET NO_MODULE)
if(NOT TARGET Eigen3::Eigen)
  message(FATAL_ERROR "Tevo: Eigen 3 not found; install the Debian package libeigen3-dev")
endif()

find_package(nlohmann_json 3 QUIET)
if(NOT nlohmann_json_FOUND)
  message(FATAL_ERROR "Tevo: nlohmann json not found; install the Debian package nlohmann-json3-dev")
endif()

tevo_find(CXSparse PACKAGE libsuitesparse-dev HEADER cs.h HEADER_SUFFIX suitesparse
          LIBRARIES cxsparse)
tevo_find(KLU PACKAGE libsuitesparse-dev HEADER klu.h HEADER_SUFFIX suitesparse
          LIBRARIES klu amd colamd btf suitesparseconfig)
tevo_find(OpenBLAS PACKAGE libopenblas-dev HEADER openblas_config.h
          HEADER_SUFFIX x86_64-linux-gnu LIBRARIES openblas)
tevo_find(IDAS PACKAGE libsundials-dev HEADER idas/idas.h
          LIBRARIES sundials_idas sundials_nvecserial sundials_sunmatrixdense
                    sundials_sunlinsoldense)
# IDAS with its KLU linear solver: the anchor of the integrator benchmark.
tevo_find(IDASKLU PACKAGE libsundials-dev HEADER sunlinsol/sunlinsol_klu.h
          LIBRARIES sundials_sunlinsolklu sundials_sunmatrixsparse)
tevo_find(NLopt PACKAGE libnlopt-dev HEADER nlopt.h LIBRARIES nlopt)
tevo_find(CMinPack PACKAGE libcminpack-dev HEADER cminpack.h HEADER_SUFFIX cminpack-1
          LIBRARIES cminpack)
tevo_find(ColPack PACKAGE libcolpack-dev HEADER ColPack/ColPackHeaders.h LIBRARIES ColPack)
# Ipopt is loaded at run time; only its C interface header is needed to build.
tevo_find(Ipopt PACKAGE coinor-libipopt-dev HEADER coin/IpStdCInterface.h)
tevo_find(Minizip PACKAGE libminizip-dev HEADER minizip/unzip.h LIBRARIES minizip)
tevo_find(Expat PACKAGE libexpat1-dev HEADER expat.h LIBRARIES expat)
tevo_find(Zlib PACKAGE zlib1g-dev HEADER zlib.h LIBRARIES z)
