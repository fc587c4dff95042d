# cmake -DBUILD_DIR=... -DCONSUMER_SOURCE_DIR=... -DWORK_DIR=... -DCXX_COMPILER=...
#       [-DCONSUMER_FLAGS=...] -P this file
# CONSUMER_FLAGS: a sanitizer build's libraries need their consumer built with the same sanitizer.
cmake_minimum_required(VERSION 3.25)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "failed (${result}): ${command}\n${output}")
  endif()
  set(last_output "${output}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
foreach(component plshared plshared-dev)
  run(${CMAKE_COMMAND} --install ${BUILD_DIR} --component ${component} --prefix ${prefix})
endforeach()

# Every installed header stands on its own: it includes only what the package installs.
file(GLOB_RECURSE headers RELATIVE ${prefix}/include/lumivox ${prefix}/include/lumivox/*.h)
foreach(header IN LISTS headers)
  string(MAKE_C_IDENTIFIER ${header} stem)
  file(WRITE ${WORK_DIR}/headers/${stem}.cc "#include \"${header}\"\n")
  run(${CXX_COMPILER} -std=c++20 -Wall -Wextra -Werror -I${prefix}/include/lumivox -fsyntax-only
      ${WORK_DIR}/headers/${stem}.cc)
endforeach()

# The program of the family runs with a registry and runtime directory of its own.
set(ENV{LUMIVOX_REGISTRY} ${WORK_DIR}/registry.sqlite)
set(ENV{LUMIVOX_RUNTIME_DIR} ${WORK_DIR}/run)

# Through the CMake package.
run(${CMAKE_COMMAND} -S ${CONSUMER_SOURCE_DIR} -B ${WORK_DIR}/cmake-build
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
    "-DCMAKE_CXX_FLAGS=${CONSUMER_FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/cmake-build)
run(${WORK_DIR}/cmake-build/plshared_consumer ${WORK_DIR}/cmake.log)
if(NOT last_output MATCHES "consumer: ok")
  message(FATAL_ERROR "unexpected output: ${last_output}")
endif()

# Through pkg-config.
find_program(PKG_CONFIG pkg-config REQUIRED)
file(GLOB_RECURSE pc_files ${prefix}/*/plshared.pc)
list(GET pc_files 0 pc_file)
get_filename_component(pc_dir ${pc_file} DIRECTORY)
set(ENV{PKG_CONFIG_PATH} ${pc_dir})
run(${PKG_CONFIG} --cflags --libs plshared)
string(STRIP "${last_output}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
run(${PKG_CONFIG} --variable=libdir plshared)
string(STRIP "${last_output}" libdir)
separate_arguments(consumer_flags UNIX_COMMAND "${CONSUMER_FLAGS}")
run(${CXX_COMPILER} ${consumer_flags} ${CONSUMER_SOURCE_DIR}/consumer.cc -o ${WORK_DIR}/pc_consumer ${flags}
    -Wl,-rpath,${libdir})
run(${WORK_DIR}/pc_consumer ${WORK_DIR}/pkgconfig.log)
if(NOT last_output MATCHES "consumer: ok")
  message(FATAL_ERROR "unexpected output: ${last_output}")
endif()
