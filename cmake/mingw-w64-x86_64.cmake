# Cross build for 64-bit Windows with Debian's mingw-w64 (the POSIX threading model, which
# std::thread and std::jthread need).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VELLOMA_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VELLOMA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELLOMA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VELLOMA_MINGW_TRIPLE}-windres)

# Headers and libraries only from the Windows sysroot and the prefix of the engine's libraries
# cross-built from Debian's sources (scripts/windows-libraries.sh), which comes first; programs
# from the build machine.
set(CMAKE_FIND_ROOT_PATH ${VELLOMA_WINDOWS_LIBRARIES} /usr/${VELLOMA_MINGW_TRIPLE})
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELLOMA_WINDOWS_LIBRARIES)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
