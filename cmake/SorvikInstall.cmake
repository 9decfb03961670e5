# Install rules: the shared object with its links, the public headers, a
# pkg-config file and a CMake package. The internal static library, the
# tests and the benchmarks stay in the build tree.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Headers go into a folder of their own: their names are short and generic.
set(SORVIK_INSTALL_HEADERDIR ${CMAKE_INSTALL_INCLUDEDIR}/sorvik)
set(SORVIK_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Sorvik)
set(SORVIK_PACKAGE_VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.0)

install(TARGETS Sorvik
  EXPORT SorvikTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${SORVIK_INSTALL_HEADERDIR})

file(GLOB _sorvik_public_headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/include/*.h)
install(FILES ${_sorvik_public_headers} DESTINATION ${SORVIK_INSTALL_HEADERDIR})

install(EXPORT SorvikTargets
  NAMESPACE Sorvik::
  FILE SorvikTargets.cmake
  DESTINATION ${SORVIK_INSTALL_CMAKEDIR})

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/SorvikConfig.cmake.in
  ${PROJECT_BINARY_DIR}/SorvikConfig.cmake
  INSTALL_DESTINATION ${SORVIK_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/SorvikConfigVersion.cmake
  VERSION ${SORVIK_PACKAGE_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/SorvikConfig.cmake ${PROJECT_BINARY_DIR}/SorvikConfigVersion.cmake
  DESTINATION ${SORVIK_INSTALL_CMAKEDIR})

# The .pc file finds the prefix from its own place, so that the installed
# tree stays relocatable (cmake --install --prefix picks the prefix late).
set(_sorvik_pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${_sorvik_pc_dir}")
  set(SORVIK_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH _sorvik_up "/${_sorvik_pc_dir}" "/")
  string(REGEX REPLACE "/$" "" _sorvik_up "${_sorvik_up}")
  set(SORVIK_PC_PREFIX "\${pcfiledir}/${_sorvik_up}")
endif()
foreach(_kind LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${_kind}}")
    set(SORVIK_PC_${_kind} "${CMAKE_INSTALL_${_kind}}")
  else()
    set(SORVIK_PC_${_kind} "\${prefix}/${CMAKE_INSTALL_${_kind}}")
  endif()
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/sorvik.pc.in ${PROJECT_BINARY_DIR}/sorvik.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/sorvik.pc DESTINATION ${_sorvik_pc_dir})
