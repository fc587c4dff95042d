# Helpers shared by the folders' build files.

# LV_SANITIZE=address,undefined or thread builds the whole tree with that sanitizer: the programs
# and stand-ins that the tests start carry it too, so a finding in any process fails its test.
set(LV_SANITIZE "" CACHE STRING "Sanitizers for the whole tree: address,undefined or thread")
if(LV_SANITIZE)
  add_compile_options(-fsanitize=${LV_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${LV_SANITIZE})
endif()

# lv_add_test(NAME SOURCES... [LIBS libs...])
# One GoogleTest executable; every test case runs in a process of its own with a fresh runtime
# directory and registry (tests/support/test_main.cc).
function(lv_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE lv_test_main ${ARG_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  # A case is listed by the name its table gives it, not by a dump of its parameter's bytes.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES PROPERTIES TIMEOUT 120)
endfunction()

# lv_add_benchmark(NAME SOURCES... [LIBS libs...]) — a Google Benchmark executable in build/bench.
function(lv_add_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE benchmark::benchmark ${ARG_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${LV_BENCH_OUTPUT_DIRECTORY})
endfunction()

# lv_add_fuzzer(NAME SOURCES... [LIBS libs...]) — a libFuzzer target, built with clang only.
function(lv_add_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
endfunction()

# Adds every immediate subfolder that has a CMakeLists.txt, in name order, so that a new area needs
# no edit of its parent's build file.
macro(lv_add_subdirectories)
  file(GLOB _lv_children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT _lv_children)
  foreach(_lv_child IN LISTS _lv_children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${_lv_child}
       AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_lv_child}/CMakeLists.txt)
      add_subdirectory(${_lv_child})
    endif()
  endforeach()
endmacro()
