# Cross build for 64-bit Windows with Debian's mingw-w64 (the posix thread model, which
# std::thread and std::mutex need), run under wine by ctest.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QUORREL_TRIPLETE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QUORREL_TRIPLETE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUORREL_TRIPLETE}-g++-posix)
set(CMAKE_RC_COMPILER ${QUORREL_TRIPLETE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${QUORREL_TRIPLETE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# One executable with its run time inside: nothing to ship beside it, nothing for wine to find.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
find_program(QUORREL_WINE NAMES wine64 wine)
if(QUORREL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QUORREL_WINE})
endif()
