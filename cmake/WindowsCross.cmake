# Cross-building for Windows: test programs run under Wine through a wrapper made here, which
# keeps its own Wine prefix in the build folder and finds every DLL the programs load (the
# MinGW runtime, zlib, the picture libraries and Qt) on WINEPATH.

find_program(ZMT2_WINE NAMES wine64 wine)

# Folders holding the DLLs: the compiler's runtime, the MinGW sysroot, and bin/ of every
# prefix the libraries were found in.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll
  OUTPUT_VARIABLE ZMT2_LIBSTDCXX_DLL OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(ZMT2_MINGW_RUNTIME_DIR ${ZMT2_LIBSTDCXX_DLL} DIRECTORY)
set(ZMT2_WINDOWS_DLL_DIRS ${ZMT2_MINGW_RUNTIME_DIR} /usr/x86_64-w64-mingw32/lib)
foreach(prefix ${CMAKE_PREFIX_PATH})
  if(IS_DIRECTORY ${prefix}/bin)
    list(APPEND ZMT2_WINDOWS_DLL_DIRS ${prefix}/bin)
  endif()
endforeach()
list(REMOVE_DUPLICATES ZMT2_WINDOWS_DLL_DIRS)
# For the packaging script, which gathers the DLLs the programs load from these folders.
string(REPLACE ";" "\n" ZMT2_DLL_DIRS_TEXT "${ZMT2_WINDOWS_DLL_DIRS}")
file(WRITE ${CMAKE_BINARY_DIR}/windows-dll-dirs.txt "${ZMT2_DLL_DIRS_TEXT}\n")

list(TRANSFORM ZMT2_WINDOWS_DLL_DIRS PREPEND "Z:" OUTPUT_VARIABLE ZMT2_WINEPATH)

if(ZMT2_WINE AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.in ${CMAKE_BINARY_DIR}/wine-run @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                     WORLD_READ WORLD_EXECUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)
endif()
