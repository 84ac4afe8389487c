# 32-bit Windows with Debian's mingw-w64 cross compilers. The posix thread
# model, since the code uses std::thread and std::mutex (the win32 model's
# libstdc++ has neither). Tests run under Wine as the cross-compiling emulator.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(HALVEX_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${HALVEX_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${HALVEX_MINGW_TRIPLE}-g++-posix)
set(CMAKE_ASM_COMPILER ${HALVEX_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_RC_COMPILER ${HALVEX_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${HALVEX_MINGW_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${HALVEX_MINGW_TRIPLE}-ranlib CACHE FILEPATH "")
set(CMAKE_OBJDUMP ${HALVEX_MINGW_TRIPLE}-objdump CACHE FILEPATH "")

# Libraries and headers of the target only: the build machine's /usr/include
# holds glibc's headers, which must never reach a Windows compile.
set(CMAKE_FIND_ROOT_PATH /usr/${HALVEX_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(HALVEX_WINE NAMES wine)
if(HALVEX_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${HALVEX_WINE})
endif()
