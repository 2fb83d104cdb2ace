# Installs the shared library `tevo`, its public headers and the package files
# through which a host project finds it:
#   find_package(Tevo REQUIRED)
#   target_link_libraries(app PRIVATE Tevo::tevo)
include(CMakePackageConfigHelpers)

set(TEVO_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Tevo)

install(TARGETS tevo EXPORT TevoTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/tevo
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.hpp")
install(EXPORT TevoTargets
  NAMESPACE Tevo::
  FILE TevoTargets.cmake
  DESTINATION ${TEVO_INSTALL_CMAKEDIR})

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/TevoConfig.cmake.in
  ${PROJECT_BINARY_DIR}/TevoConfig.cmake
  INSTALL_DESTINATION ${TEVO_INSTALL_CMAKEDIR})
# Before 1.0 a minor version may change the records, so only the same minor
# version is compatible.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/TevoConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/TevoConfig.cmake ${PROJECT_BINARY_DIR}/TevoConfigVersion.cmake
  DESTINATION ${TEVO_INSTALL_CMAKEDIR})
