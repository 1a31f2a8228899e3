# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 (posix threads, so that
# std::thread and friends work).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZMT2_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZMT2_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZMT2_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ZMT2_MINGW_TRIPLE}-windres)

# Libraries and headers come only from the MinGW sysroot and from the roots given with
# -DCMAKE_FIND_ROOT_PATH (the folder of the Windows libraries the build scripts make), never
# from the host; programs (moc, rcc) always from the host.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${ZMT2_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
