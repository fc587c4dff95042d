# The Windows build: native 64-bit programs from the same code above platform/, on platform/'s
# Win32 twins (the `_win.cc` files), cross-compiled with MinGW-w64 and tested under Wine.

# The folders built for Windows, bottom up. A folder joins once every platform call of its code has
# its twin, so that each commit's Windows build links what it builds.
set(LV_WINDOWS_FOLDERS platform shared resources hub command receiver scan dialogs app sim tools)
# sim/ and tools/ name the programs of theirs that the Windows build has so far.

# The test folders below tests/ that the Windows build has, whose tests ctest runs under Wine; a
# folder's parents come first. Cases and files of these that are Linux's alone are marked so in
# their own build files (lv_add_test's LINUX_ONLY and LINUX_SOURCES) and sources (LV_LINUX_ONLY).
set(LV_WINDOWS_TEST_DIRS
  command
  packaging
  platform
  platform/date_time
  platform/disk
  platform/eventlog
  platform/file
  platform/kernel
  platform/profile
  platform/registry
  platform/rpc
  platform/system
  platform/ui
  platform/version
  shared
  shared/config
  shared/diag
  shared/ipc
  sim
)

# Nothing but what Win32 offers: the twins call the real API, and no header of the upper layers
# may need more. Windows 7's calls are the oldest that the twins use.
add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601 WINVER=0x0601)

# The programs and libraries share one C++ run-time, as the modules of a process share one handle
# table on Linux: its DLLs lie beside them in bin/ (where Wine finds them, scripts/wine-run.sh) and
# are installed with them.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll
  OUTPUT_VARIABLE lv_libstdcxx_dll OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libgcc_s_seh-1.dll
  OUTPUT_VARIABLE lv_libgcc_dll OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libwinpthread-1.dll
  OUTPUT_VARIABLE lv_winpthread_dll OUTPUT_STRIP_TRAILING_WHITESPACE)
set(LV_WINDOWS_RUNTIME_DLLS ${lv_libstdcxx_dll} ${lv_libgcc_dll} ${lv_winpthread_dll})
foreach(dll IN LISTS LV_WINDOWS_RUNTIME_DLLS)
  if(NOT EXISTS ${dll})
    message(FATAL_ERROR "The MinGW-w64 run-time DLL ${dll} is missing (scripts/install-deps.sh)")
  endif()
  file(COPY ${dll} DESTINATION ${CMAKE_BINARY_DIR}/bin)
endforeach()

# No Google Benchmark is built for MinGW-w64; the fuzzers' parsers are the same code as on Linux,
# whose build replays their corpora.
set(LV_BUILD_BENCHMARKS OFF CACHE BOOL "" FORCE)
set(LV_BUILD_FUZZERS OFF CACHE BOOL "" FORCE)
