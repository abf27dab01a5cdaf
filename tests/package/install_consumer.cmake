# The installed package: the build tree installed into a fresh prefix, then a
# small C++-only program (consumer/) that sets no C++ standard, configured
# with find_package(Kestrune) against that prefix only, built and run under
# MPI, and the same program compiled once more with the flags of kestrune.pc
# alone; headers/ compiles every installed header alone; traveltime/ is the
# program the README shows (the README must hold it verbatim), built both ways
# and run; the README names every installed header.  Run with -P it is the check itself.
if(CMAKE_SCRIPT_MODE_FILE)
  function(run what)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out TIMEOUT 240)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "${what} failed (${rc}):\n${out}")
    endif()
    set(out "${out}" PARENT_SCOPE)
  endfunction()
  set(prefix ${WORK}/prefix)
  file(REMOVE_RECURSE ${WORK})
  file(MAKE_DIRECTORY ${WORK})
  set(mpirun ${MPIEXEC} ${MPIFLAGS} ${NPFLAG} 2)

  run("the install" ${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix})
  # Every module header is public, with what it includes; the folders' own
  # helpers are not, and nothing lies beside include/kestrune/.
  file(GLOB modules RELATIVE ${TREE}/src/core ${TREE}/src/core/*/module_*.hpp)
  list(TRANSFORM modules REPLACE "^.*/" "include/kestrune/")
  foreach(f bin/lumbrek include/kestrune/kstr_base.hpp include/kestrune/kstr_stencil.hpp ${modules}
            ${LIBDIR}/cmake/Kestrune/KestruneConfig.cmake ${LIBDIR}/pkgconfig/kestrune.pc)
    if(NOT EXISTS ${prefix}/${f})
      message(FATAL_ERROR "the install has no ${f}")
    endif()
  endforeach()
  foreach(f a2d_core.hpp a3d_core.hpp fd2d_vector.hpp km_rows.hpp elastic_trace_file.hpp fft.hpp hilbfft.hpp
            kstr_frame.hpp)
    if(EXISTS ${prefix}/include/kestrune/${f})
      message(FATAL_ERROR "the install has the internal header ${f}")
    endif()
  endforeach()
  file(GLOB beside RELATIVE ${prefix}/include ${prefix}/include/*)
  if(NOT beside STREQUAL "kestrune")
    message(FATAL_ERROR "include/ holds more than kestrune/: ${beside}")
  endif()

  # CMake: only the prefix may provide the package.
  set(configure -G ${GENERATOR} -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=${CXX}
      -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
  run("configuring the consumer" ${CMAKE_COMMAND} -S ${SOURCE}/consumer -B ${WORK}/cmake ${configure})
  file(STRINGS ${WORK}/cmake/CMakeCache.txt dir REGEX "^Kestrune_DIR:")
  if(NOT dir MATCHES "=${prefix}/")
    message(FATAL_ERROR "the consumer found the package outside the install: ${dir}")
  endif()
  run("building the consumer" ${CMAKE_COMMAND} --build ${WORK}/cmake)
  run("the consumer (CMake)" ${mpirun} ${WORK}/cmake/consumer)
  message(STATUS "CMake consumer: ${out}")
  # The README's program: the file is the README's block, line for line.
  file(READ ${SOURCE}/traveltime/main.cpp program)
  file(READ ${TREE}/README.md readme)
  # Its table of the headers by subsystem names every installed header.
  file(GLOB installed RELATIVE ${prefix}/include/kestrune ${prefix}/include/kestrune/*)
  foreach(h ${installed})
    string(FIND "${readme}" "`${h}`" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "README.md does not name the installed header ${h}")
    endif()
  endforeach()
  string(FIND "${readme}" "```cpp\n${program}```\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "README.md does not show tests/package/traveltime/main.cpp as it stands")
  endif()
  run("configuring the README program" ${CMAKE_COMMAND} -S ${SOURCE}/traveltime -B ${WORK}/traveltime ${configure})
  run("building the README program" ${CMAKE_COMMAND} --build ${WORK}/traveltime)
  run("the README program (CMake)" ${WORK}/traveltime/traveltime)
  message(STATUS "README program: ${out}")
  run("configuring the header check" ${CMAKE_COMMAND} -S ${SOURCE}/headers -B ${WORK}/headers ${configure})
  run("compiling each installed header alone" ${CMAKE_COMMAND} --build ${WORK}/headers -j 2)

  # pkg-config: its Cflags give the standard, the compiler's own default (C++17
  # for g++ 12) is not enough.
  set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
  run("pkg-config" ${PKG_CONFIG} --print-requires kestrune)
  if(out MATCHES "(^|\n)(mpi-c|ompi-c)[ \n]")
    message(FATAL_ERROR "kestrune.pc requires MPI for C, not for C++:\n${out}")
  endif()
  run("pkg-config" ${PKG_CONFIG} --cflags --libs kestrune)
  string(STRIP "${out}" flags)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  run("building the consumer with pkg-config" ${CXX} ${SOURCE}/consumer/main.cpp ${flags} -o ${WORK}/consumer_pc)
  run("the consumer (pkg-config)" ${mpirun} ${WORK}/consumer_pc)
  message(STATUS "pkg-config consumer: ${out}")
  run("building the README program with pkg-config" ${CXX} ${SOURCE}/traveltime/main.cpp ${flags}
      -o ${WORK}/traveltime_pc)
  run("the README program (pkg-config)" ${WORK}/traveltime_pc)
  return()
endif()

# A sanitized build's libraries need the sanitizer runtime, which the package
# does not export: the check runs on the ordinary builds.
if(KESTRUNE_SANITIZE)
  return()
endif()
add_test(NAME package_install_consumer
         COMMAND ${CMAKE_COMMAND} "-DBUILD=${PROJECT_BINARY_DIR}" "-DWORK=${CMAKE_CURRENT_BINARY_DIR}/install_consumer"
                 "-DSOURCE=${CMAKE_CURRENT_LIST_DIR}" "-DTREE=${PROJECT_SOURCE_DIR}" "-DLIBDIR=${CMAKE_INSTALL_LIBDIR}"
                 "-DGENERATOR=${CMAKE_GENERATOR}" "-DCXX=${CMAKE_CXX_COMPILER}"
                 "-DPKG_CONFIG=${PKG_CONFIG_EXECUTABLE}" "-DMPIEXEC=${MPIEXEC_EXECUTABLE}"
                 "-DMPIFLAGS=${KSTR_MPIEXEC_FLAGS}" "-DNPFLAG=${MPIEXEC_NUMPROC_FLAG}"
                 -P ${CMAKE_CURRENT_LIST_FILE})
set_tests_properties(package_install_consumer PROPERTIES LABELS package TIMEOUT 300 PROCESSORS 2)
