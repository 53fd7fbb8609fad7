# The installation as a package: a CMake package (find_package with imported
# targets for the libraries a user links) and a pkg-config file, beside the
# headers, libraries, run-time libraries, resources and zynpix that each
# folder installs.  Included at the end of the top-level CMakeLists, once
# every target exists.
include(CMakePackageConfigHelpers)

set(ZYN_PACKAGE_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/MultimediaPixelImage)
set(ZYN_PACKAGE_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/MultimediaPixelImage)

# The targets of one type in a folder and all folders below it.
function(zyn_collect_targets dir type out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  set(found)
  foreach(t ${targets})
    get_target_property(t_type ${t} TYPE)
    if(t_type STREQUAL type)
      list(APPEND found ${t})
    endif()
  endforeach()
  foreach(sub ${subdirs})
    zyn_collect_targets(${sub} ${type} sub_found)
    list(APPEND found ${sub_found})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Installed libraries find the libraries they need in their own folder,
# however deep the library folder lies; programs keep "$ORIGIN/../<libdir>".
zyn_collect_targets(${CMAKE_SOURCE_DIR} SHARED_LIBRARY ZYN_SHARED_LIBRARIES)
set_target_properties(${ZYN_SHARED_LIBRARIES} PROPERTIES INSTALL_RPATH "\$ORIGIN")

# The headers use C++17; a user's target gets it through the imported target.
set_property(TARGET ZYNMMediaPixelImage APPEND PROPERTY INTERFACE_COMPILE_FEATURES cxx_std_17)

install(EXPORT MultimediaPixelImageTargets
  NAMESPACE MultimediaPixelImage::
  FILE MultimediaPixelImageTargets.cmake
  DESTINATION ${ZYN_PACKAGE_CMAKEDIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/MultimediaPixelImageConfig.cmake.in
  ${CMAKE_BINARY_DIR}/package/MultimediaPixelImageConfig.cmake
  INSTALL_DESTINATION ${ZYN_PACKAGE_CMAKEDIR}
  PATH_VARS ZYN_PACKAGE_INCLUDEDIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/MultimediaPixelImageConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/package/MultimediaPixelImageConfig.cmake
              ${CMAKE_BINARY_DIR}/package/MultimediaPixelImageConfigVersion.cmake
  DESTINATION ${ZYN_PACKAGE_CMAKEDIR})

file(RELATIVE_PATH ZYN_PC_RELATIVE_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" ZYN_PC_RELATIVE_PREFIX "${ZYN_PC_RELATIVE_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/multimediapixelimage.pc.in
  ${CMAKE_BINARY_DIR}/package/multimediapixelimage.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/package/multimediapixelimage.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The installation as a user meets it: installed into a scratch prefix,
# examples/ built against that prefix alone and run with no environment
# (ExampleInstallCheck.cmake says what is checked).
if(ZYN_BUILD_TESTS AND NOT ZYN_FUZZ)
  # Every library loaded by name must be installed: the test is told them all.
  zyn_collect_targets(${CMAKE_SOURCE_DIR}/RasterLibraries SHARED_LIBRARY ZYN_RUNTIME_LIBRARIES)
  list(FILTER ZYN_RUNTIME_LIBRARIES EXCLUDE REGEX "Test")
  string(REPLACE ";" "|" ZYN_RUNTIME_LIBRARY_LIST "${ZYN_RUNTIME_LIBRARIES}")
  # The static libraries stay inside the shared ones: none may reach the export.
  zyn_collect_targets(${CMAKE_SOURCE_DIR} STATIC_LIBRARY ZYN_STATIC_LIBRARIES)
  string(REPLACE ";" "|" ZYN_STATIC_LIBRARY_LIST "${ZYN_STATIC_LIBRARIES}")
  find_program(ZYN_ENV_PROGRAM env REQUIRED)
  add_test(NAME ExampleInstallCheck
    COMMAND ${CMAKE_COMMAND}
      -DBUILD_DIR=${CMAKE_BINARY_DIR}
      -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
      -DPREFIX=${CMAKE_BINARY_DIR}/example-install-check/prefix
      -DEXAMPLES_BUILD=${CMAKE_BINARY_DIR}/example-install-check/examples
      -DLIBDIR=${CMAKE_INSTALL_LIBDIR}
      -DBINDIR=${CMAKE_INSTALL_BINDIR}
      -DINCLUDEDIR=${CMAKE_INSTALL_INCLUDEDIR}
      -DRESOURCE_SUBDIR=${ZYN_RESOURCE_SUBDIR}
      "-DRUNTIME_LIBRARIES=${ZYN_RUNTIME_LIBRARY_LIST}"
      "-DSTATIC_LIBRARIES=${ZYN_STATIC_LIBRARY_LIST}"
      -DINPUT_PNG=${ZYN_PROJECT_TESTDATA}/samples/gradient-64x48.png
      -DINPUT_SIZE=64x48
      -DENV_PROGRAM=${ZYN_ENV_PROGRAM}
      -DPKG_CONFIG=${PKG_CONFIG_EXECUTABLE}
      "-DGENERATOR=${CMAKE_GENERATOR}"
      -DMAKE_PROGRAM=${CMAKE_MAKE_PROGRAM}
      -DCXX=${CMAKE_CXX_COMPILER}
      "-DCXX_FLAGS=${CMAKE_CXX_FLAGS}"
      "-DEXE_LINKER_FLAGS=${CMAKE_EXE_LINKER_FLAGS}"
      -DBUILD_TYPE=${CMAKE_BUILD_TYPE}
      -P ${CMAKE_CURRENT_LIST_DIR}/ExampleInstallCheck.cmake)
  set_tests_properties(ExampleInstallCheck PROPERTIES LABELS install TIMEOUT 600)
endif()
