# Run by ctest as a script (-P): the build, installed into a scratch prefix,
# must work as a user meets it.
#  - The prefix holds every exported header, both libraries a user links,
#    every library the main library loads by name, the resources, zynpix,
#    the CMake package and the pkg-config file; no test, benchmark or fuzz
#    program and no internal static library.
#  - Every installed program and library finds its libraries from the
#    prefix itself ($ORIGIN), never from the build tree.
#  - The exported link interface names only what a user links.
#  - examples/ configures and builds against the prefix alone
#    (find_package through CMAKE_PREFIX_PATH), and its program reads a PNG,
#    zooms it, writes it and reads it back with no environment set; the
#    installed zynpix reads the written file back with the same size.
#  - A failed read reports the installed error catalogue's message.
#  - pkg-config gives flags that compile every installed header and build
#    and run the same program.
cmake_minimum_required(VERSION 3.25)

function(fail)
  string(JOIN "" text ${ARGN})
  message(FATAL_ERROR "${text}")
endfunction()

# Runs a command with no environment but PATH; rc, stdout and stderr land
# in <prefix>_rc, <prefix>_out, <prefix>_err.
function(run_bare prefix)
  execute_process(COMMAND "${ENV_PROGRAM}" -i "PATH=$ENV{PATH}" ${ARGN}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(${prefix}_rc "${rc}" PARENT_SCOPE)
  set(${prefix}_out "${out}" PARENT_SCOPE)
  set(${prefix}_err "${err}" PARENT_SCOPE)
endfunction()

string(REPLACE "|" ";" RUNTIME_LIBRARIES "${RUNTIME_LIBRARIES}")
string(REPLACE "|" ";" STATIC_LIBRARIES "${STATIC_LIBRARIES}")
string(REGEX MATCH "^([0-9]+)x([0-9]+)$" size_ok "${INPUT_SIZE}")
if(NOT size_ok)
  fail("INPUT_SIZE must be WxH, not '${INPUT_SIZE}'")
endif()
set(in_width ${CMAKE_MATCH_1})
set(in_height ${CMAKE_MATCH_2})
# The example rounds WIDTH * FACTOR itself: with a factor of 2 the size is exact.
math(EXPR out_width "${in_width} * 2")
math(EXPR out_height "${in_height} * 2")

get_filename_component(work "${PREFIX}" DIRECTORY)
file(REMOVE_RECURSE "${work}")
file(MAKE_DIRECTORY "${work}")

# --- install -----------------------------------------------------------------
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  fail("cmake --install into ${PREFIX} failed (${rc}):\n${out}${err}")
endif()

# --- what lands where ----------------------------------------------------------
set(lib "${PREFIX}/${LIBDIR}")
set(package_dir "${lib}/cmake/MultimediaPixelImage")
set(expected
  "${PREFIX}/${BINDIR}/zynpix"
  "${lib}/libZYNMMediaPixelImage.so" "${lib}/libSystemFoundation.so"
  "${lib}/pkgconfig/multimediapixelimage.pc"
  "${package_dir}/MultimediaPixelImageConfig.cmake"
  "${package_dir}/MultimediaPixelImageConfigVersion.cmake"
  "${package_dir}/MultimediaPixelImageTargets.cmake")
foreach(name ${RUNTIME_LIBRARIES})
  list(APPEND expected "${lib}/lib${name}.so")
endforeach()
file(GLOB headers RELATIVE "${SOURCE_DIR}"
  "${SOURCE_DIR}/MultimediaPixelImage/include/*.h" "${SOURCE_DIR}/SystemFoundation/include/*.h")
set(installed_headers)
foreach(h ${headers})
  get_filename_component(name "${h}" NAME)
  list(APPEND expected "${PREFIX}/${INCLUDEDIR}/MultimediaPixelImage/${name}")
  list(APPEND installed_headers "${name}")
endforeach()
file(GLOB resources RELATIVE "${SOURCE_DIR}/MultimediaPixelImage/resources"
  "${SOURCE_DIR}/MultimediaPixelImage/resources/*")
foreach(r ${resources})
  list(APPEND expected "${PREFIX}/${RESOURCE_SUBDIR}/${r}")
endforeach()
set(missing)
foreach(f ${expected})
  if(NOT EXISTS "${f}")
    list(APPEND missing "${f}")
  endif()
endforeach()
if(missing)
  string(REPLACE ";" "\n  " missing "${missing}")
  fail("not installed:\n  ${missing}")
endif()

file(GLOB_RECURSE programs_and_libraries LIST_DIRECTORIES false "${PREFIX}/${BINDIR}/*" "${lib}/*")
set(unwanted)
foreach(f ${programs_and_libraries})
  get_filename_component(name "${f}" NAME)
  if(name MATCHES "Test|^bench_|^fuzz_|InstallCheck|\\.a$")
    list(APPEND unwanted "${f}")
  endif()
endforeach()
if(unwanted)
  string(REPLACE ";" "\n  " unwanted "${unwanted}")
  fail("installed but not part of the package:\n  ${unwanted}")
endif()

# --- run paths -----------------------------------------------------------------
foreach(f ${programs_and_libraries})
  if(IS_SYMLINK "${f}")
    continue()
  endif()
  file(READ_ELF "${f}" RUNPATH runpath RPATH rpath CAPTURE_ERROR elf_error)
  if(elf_error)
    continue() # not an ELF file
  endif()
  string(REPLACE ":" ";" entries "${runpath}:${rpath}")
  foreach(e ${entries})
    if(NOT e MATCHES "^\\$ORIGIN(/|$)")
      fail("${f} searches '${e}' for its libraries: only folders of the installation ($ORIGIN...) may be searched")
    endif()
  endforeach()
endforeach()

# --- exported link interface ---------------------------------------------------
file(GLOB package_files "${package_dir}/*.cmake")
foreach(f ${package_files} "${lib}/pkgconfig/multimediapixelimage.pc")
  file(READ "${f}" text)
  foreach(dir "${SOURCE_DIR}" "${BUILD_DIR}")
    string(FIND "${text}" "${dir}" at)
    if(NOT at EQUAL -1)
      fail("${f} names the folder ${dir}: the package must not depend on the source or build tree")
    endif()
  endforeach()
endforeach()
file(READ "${package_dir}/MultimediaPixelImageTargets.cmake" targets_text)
string(REGEX MATCHALL "add_library\\(MultimediaPixelImage::[A-Za-z0-9_]+" imported "${targets_text}")
list(TRANSFORM imported REPLACE "add_library\\(MultimediaPixelImage::" "")
list(SORT imported)
if(NOT imported STREQUAL "SystemFoundation;ZYNMMediaPixelImage")
  fail("exported targets are '${imported}', not SystemFoundation and ZYNMMediaPixelImage")
endif()
# Items joined by ',' so that each interface stays one list element.
string(REPLACE ";" "," link_text "${targets_text}")
string(TOLOWER "${link_text}" link_text)
string(REGEX MATCHALL "interface_link_libraries \"[^\"]*\"" link_interfaces "${link_text}")
foreach(internal ${STATIC_LIBRARIES} lcms2)
  string(TOLOWER "${internal}" internal)
  foreach(li ${link_interfaces})
    if(li MATCHES "[\",:]${internal}[\",>]")
      fail("the exported link interface names the internal library ${internal}: ${li}")
    endif()
  endforeach()
endforeach()

# --- examples/ against the prefix alone ----------------------------------------
set(example_build "${EXAMPLES_BUILD}")
run_bare(configure "${CMAKE_COMMAND}" -S "${SOURCE_DIR}/examples" -B "${example_build}" -G "${GENERATOR}"
  "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}" "-DCMAKE_CXX_COMPILER=${CXX}" "-DCMAKE_BUILD_TYPE=${BUILD_TYPE}"
  "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${EXE_LINKER_FLAGS}"
  "-DCMAKE_PREFIX_PATH=${PREFIX}" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
  -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF)
if(NOT configure_rc EQUAL 0)
  fail("examples/ does not configure against ${PREFIX} (${configure_rc}):\n${configure_out}${configure_err}")
endif()
file(STRINGS "${example_build}/CMakeCache.txt" found_dir REGEX "^MultimediaPixelImage_DIR:")
string(REGEX REPLACE "^[^=]*=" "" found_dir "${found_dir}")
file(REAL_PATH "${found_dir}" found_dir)
file(REAL_PATH "${package_dir}" real_package_dir)
if(NOT found_dir STREQUAL real_package_dir)
  fail("examples/ found the package in '${found_dir}', not in ${real_package_dir}")
endif()
run_bare(build "${CMAKE_COMMAND}" --build "${example_build}")
if(NOT build_rc EQUAL 0)
  fail("examples/ does not build against ${PREFIX} (${build_rc}):\n${build_out}${build_err}")
endif()

set(zoom "${example_build}/zoom_image")
set(zynpix "${PREFIX}/${BINDIR}/zynpix")
foreach(format_and_extension PNG|png JPEG|jpg)
  string(REPLACE "|" ";" format_and_extension "${format_and_extension}")
  list(GET format_and_extension 0 format)
  list(GET format_and_extension 1 extension)
  set(out_file "${work}/zoomed.${extension}")
  run_bare(zoom "${zoom}" "${INPUT_PNG}" "${out_file}" 2 ${format})
  if(NOT zoom_rc EQUAL 0 OR NOT zoom_out MATCHES "${out_width} x ${out_height} \\(${format}, read back ${out_width} x ${out_height}\\)")
    fail("zoom_image (${format}) from the installation failed (${zoom_rc}):\n${zoom_out}${zoom_err}")
  endif()
  run_bare(info "${zynpix}" info "${out_file}")
  if(NOT info_rc EQUAL 0 OR NOT info_out MATCHES "${out_width} x ${out_height}")
    fail("the installed zynpix does not read ${out_file} back as ${out_width} x ${out_height} (${info_rc}):\n"
         "${info_out}${info_err}")
  endif()
  message(STATUS "${zoom_out}")
endforeach()

# A failure's message comes from the installed catalogue, not a bare key.
run_bare(missing "${zoom}" "${work}/no-such-file.png" "${work}/never.png" 2)
if(NOT missing_rc EQUAL 1 OR NOT missing_err MATCHES "cannot read '[^']*no-such-file.png': ."
   OR missing_err MATCHES "ZYNPixelImageErrorCatalog|no message" OR EXISTS "${work}/never.png")
  fail("a missing input file is not reported with the catalogue's message (${missing_rc}):\n"
       "${missing_out}${missing_err}")
endif()
message(STATUS "${missing_err}")

# --- pkg-config ----------------------------------------------------------------
# PATH alone does not tell pkg-config where the prefix is: its own variable
# does, and nothing else is searched.
execute_process(COMMAND "${ENV_PROGRAM}" -i "PATH=$ENV{PATH}" "PKG_CONFIG_LIBDIR=${lib}/pkgconfig"
  "${PKG_CONFIG}" --cflags --libs multimediapixelimage
  RESULT_VARIABLE pc_rc OUTPUT_VARIABLE pc_flags ERROR_VARIABLE pc_err OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT pc_rc EQUAL 0)
  fail("pkg-config does not know multimediapixelimage in ${lib}/pkgconfig (${pc_rc}): ${pc_err}")
endif()
separate_arguments(pc_args UNIX_COMMAND "${pc_flags}")
set(pc_includes)
set(pc_libdirs)
set(pc_libs)
foreach(a ${pc_args})
  if(a MATCHES "^-I(.+)")
    file(REAL_PATH "${CMAKE_MATCH_1}" d)
    list(APPEND pc_includes "${d}")
  elseif(a MATCHES "^-L(.+)")
    file(REAL_PATH "${CMAKE_MATCH_1}" d)
    list(APPEND pc_libdirs "${d}")
  elseif(a MATCHES "^-l(.+)")
    list(APPEND pc_libs "${CMAKE_MATCH_1}")
  endif()
endforeach()
file(REAL_PATH "${PREFIX}/${INCLUDEDIR}/MultimediaPixelImage" want_include)
file(REAL_PATH "${lib}" want_lib)
if(NOT pc_includes STREQUAL want_include OR NOT pc_libdirs STREQUAL want_lib
   OR NOT pc_libs STREQUAL "ZYNMMediaPixelImage;SystemFoundation")
  fail("pkg-config --cflags --libs multimediapixelimage gives '${pc_flags}'")
endif()
message(STATUS "pkg-config --cflags --libs multimediapixelimage: ${pc_flags}")

separate_arguments(cxx_flags UNIX_COMMAND "${CXX_FLAGS}")
separate_arguments(link_flags UNIX_COMMAND "${EXE_LINKER_FLAGS}")
# Every installed header compiles on its own with those flags alone.
set(all_headers "${work}/all_headers.cpp")
set(text "")
foreach(name ${installed_headers})
  string(APPEND text "#include \"${name}\"\n")
endforeach()
file(WRITE "${all_headers}" "${text}")
run_bare(headers "${CXX}" ${cxx_flags} -std=c++17 -fsyntax-only ${pc_args} "${all_headers}")
if(NOT headers_rc EQUAL 0)
  fail("the installed headers do not compile with the pkg-config flags:\n${headers_out}${headers_err}")
endif()
set(zoom_pc "${work}/zoom_image_pc")
run_bare(link "${CXX}" ${cxx_flags} ${link_flags} -std=c++17 -o "${zoom_pc}" "${SOURCE_DIR}/examples/zoom_image.cpp"
  ${pc_args} "-Wl,-rpath,${lib}")
if(NOT link_rc EQUAL 0)
  fail("the example does not build with the pkg-config flags:\n${link_out}${link_err}")
endif()
run_bare(zoom "${zoom_pc}" "${INPUT_PNG}" "${work}/zoomed-pc.png" 2)
if(NOT zoom_rc EQUAL 0 OR NOT zoom_out MATCHES "${out_width} x ${out_height} \\(PNG, read back ${out_width} x ${out_height}\\)")
  fail("the example built with pkg-config failed (${zoom_rc}):\n${zoom_out}${zoom_err}")
endif()

file(REMOVE_RECURSE "${work}")
