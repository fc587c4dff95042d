# Helpers shared by the folders' build files.

# LV_SANITIZE=address,undefined or thread builds the whole tree with that sanitizer: the programs
# and stand-ins that the tests start carry it too, so a finding in any process fails its test.
set(LV_SANITIZE "" CACHE STRING "Sanitizers for the whole tree: address,undefined or thread")
# LV_SANITIZE_FLAGS: what a program built outside the tree against its libraries needs as well.
set(LV_SANITIZE_FLAGS "")
if(LV_SANITIZE)
  set(LV_SANITIZE_FLAGS -fsanitize=${LV_SANITIZE})
  add_compile_options(${LV_SANITIZE_FLAGS} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(${LV_SANITIZE_FLAGS})
  # GCC's flow analysis misfires on the instrumented code (-Wmaybe-uninitialized inside libstdc++'s
  # std::regex and std::function); it stays a warning there.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-error=maybe-uninitialized)
  endif()
endif()

# The fuzz build (scripts/fuzz.sh): every library carries the fuzzers' coverage instrumentation, so
# that none of the code under test is blind to them; `lv_fuzzers` builds all of them.
if(LV_BUILD_FUZZERS)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
  add_custom_target(lv_fuzzers)
endif()

# lv_add_test(NAME SOURCES... [LINUX_SOURCES...] [LIBS libs...] [TIMEOUT seconds] [LINUX_ONLY])
# One GoogleTest executable; every test case runs in a process of its own with a fresh runtime
# directory and registry (tests/support/test_main.cc); each may take TIMEOUT seconds (120), which
# the case is told, so that it kills the programs it started before ctest kills it.
# What is Linux's alone stays out of the Windows build: a whole test with LINUX_ONLY, the files of
# LINUX_SOURCES, and a case of a portable file named LV_LINUX_ONLY(Name) (tests/support/test_support.h).
function(lv_add_test name)
  cmake_parse_arguments(ARG "LINUX_ONLY" "TIMEOUT" "SOURCES;LINUX_SOURCES;LIBS" ${ARGN})
  if(WIN32 AND ARG_LINUX_ONLY)
    return()
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set(sources ${ARG_SOURCES})
  if(NOT WIN32)
    list(APPEND sources ${ARG_LINUX_SOURCES})
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE lv_test_main ${ARG_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  # Windows test executables are listed when ctest runs them, under Wine, not while they build.
  set(discovery_mode POST_BUILD)
  if(WIN32)
    set(discovery_mode PRE_TEST)
  endif()
  # A case is listed by the name its table gives it, not by a dump of its parameter's bytes.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES DISCOVERY_MODE ${discovery_mode}
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT LUMIVOX_TEST_TIMEOUT=${ARG_TIMEOUT})
endfunction()

# lv_add_benchmark(NAME SOURCES... [LIBS libs...]) — a Google Benchmark executable in build/bench.
function(lv_add_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE benchmark::benchmark ${ARG_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${LV_BENCH_OUTPUT_DIRECTORY})
endfunction()

# lv_add_fuzzer(NAME SOURCES... [LIBS libs...]) — a libFuzzer target, whose corpus (corpus/ beside
# its build file) is replayed as the test NAME_corpus in every build: by libFuzzer itself in the
# fuzz build (LV_BUILD_FUZZERS, clang), elsewhere by a small main that feeds it each corpus file.
function(lv_add_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  set(replay ${name})
  if(LV_BUILD_FUZZERS)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    add_dependencies(lv_fuzzers ${name})
    list(APPEND replay -runs=0)
    # scripts/fuzz.sh finds each fuzzer's corpus here.
    file(APPEND ${CMAKE_BINARY_DIR}/fuzz/corpora.txt "${name} ${CMAKE_CURRENT_SOURCE_DIR}/corpus\n")
  else()
    target_link_libraries(${name} PRIVATE lv_fuzz_replay)
  endif()
  if(LV_BUILD_TESTS)
    add_test(NAME ${name}_corpus COMMAND ${replay} ${CMAKE_CURRENT_SOURCE_DIR}/corpus)
  endif()
endfunction()

# lv_platform_sources(TARGET [PORTABLE files...] [POSIX files...] [WINDOWS files...])
# Adds a platform area's sources to TARGET: the portable ones and those of the build's backend, the
# POSIX (and Linux) files on Linux, the Win32 twins on Windows. An area without its twins yet adds
# nothing to the Windows build, whose code above platform/ then does not call it.
function(lv_platform_sources target)
  cmake_parse_arguments(ARG "" "" "PORTABLE;POSIX;WINDOWS" ${ARGN})
  if(WIN32)
    if(NOT ARG_WINDOWS)
      return()
    endif()
    target_sources(${target} PRIVATE ${ARG_PORTABLE} ${ARG_WINDOWS})
  else()
    target_sources(${target} PRIVATE ${ARG_PORTABLE} ${ARG_POSIX})
  endif()
endfunction()

# Adds every immediate subfolder that has a CMakeLists.txt, in name order, so that a new area needs
# no edit of its parent's build file. Below tests/, the Windows build adds only the folders that
# LV_WINDOWS_TEST_DIRS lists (cmake/windows.cmake).
macro(lv_add_subdirectories)
  file(GLOB _lv_children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT _lv_children)
  file(RELATIVE_PATH _lv_below_tests ${CMAKE_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(_lv_child IN LISTS _lv_children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${_lv_child}
       AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_lv_child}/CMakeLists.txt)
      set(_lv_test_dir ${_lv_child})
      if(_lv_below_tests)
        set(_lv_test_dir ${_lv_below_tests}/${_lv_child})
      endif()
      if(WIN32 AND NOT _lv_below_tests MATCHES "^\\.\\." AND NOT _lv_test_dir IN_LIST LV_WINDOWS_TEST_DIRS)
        continue()
      endif()
      add_subdirectory(${_lv_child})
    endif()
  endforeach()
endmacro()

# Where an installation keeps what is the product's own: the platform layer and the window
# framework in a private folder beside the system's libraries, and the stand-ins of the programs
# outside the system under their Windows names.
set(LV_PRIVATE_LIBDIR ${CMAKE_INSTALL_LIBDIR}/lumivox)
set(LV_STANDIN_DIR ${CMAKE_INSTALL_LIBEXECDIR}/lumivox)

# lv_set_install_rpath(TARGET DESTINATION) — the installed TARGET, in DESTINATION below the prefix,
# finds the platform libraries, the window framework and the receiver's client library relative to
# itself, so the installation may move to any prefix.
function(lv_set_install_rpath target destination)
  set(rpath)
  foreach(dir ${CMAKE_INSTALL_LIBDIR} ${LV_PRIVATE_LIBDIR} ${LV_STANDIN_DIR})
    file(RELATIVE_PATH relative /prefix/${destination} /prefix/${dir})
    if(relative STREQUAL "")
      list(APPEND rpath "$ORIGIN")
    else()
      list(APPEND rpath "$ORIGIN/${relative}")
    endif()
  endforeach()
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "${rpath}")
endfunction()

# lv_install_standin(TARGET [SUBDIR DIR]) — installs a stand-in program or library into the
# stand-ins' folder (DIR below it for a program that lives in a subfolder of the receiver's
# installation directory, e.g. WC200), in the install component "standins".
function(lv_install_standin target)
  cmake_parse_arguments(ARG "" "SUBDIR" "" ${ARGN})
  set(destination ${LV_STANDIN_DIR})
  if(ARG_SUBDIR)
    set(destination ${LV_STANDIN_DIR}/${ARG_SUBDIR})
  endif()
  install(TARGETS ${target}
    RUNTIME DESTINATION ${destination} COMPONENT standins
    LIBRARY DESTINATION ${destination} NAMELINK_SKIP COMPONENT standins)
  lv_set_install_rpath(${target} ${destination})
  if(WIN32)
    lv_install_runtime_dlls(${target} ${destination} standins)
  endif()
endfunction()

# lv_install_runtime_dlls(TARGET DESTINATION COMPONENT) — Windows has no run path: the DLLs of the
# tree that TARGET loads, and the C++ run-time's, are installed beside it.
function(lv_install_runtime_dlls target destination component)
  install(FILES $<TARGET_RUNTIME_DLLS:${target}> ${LV_WINDOWS_RUNTIME_DLLS}
    DESTINATION ${destination} COMPONENT ${component})
endfunction()
