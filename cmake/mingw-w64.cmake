# Cross build of prereq.exe with Debian's mingw-w64 (g++-mingw-w64-x86-64):
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(PREREQ_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${PREREQ_MINGW_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${PREREQ_MINGW_TRIPLE}-g++)
set(CMAKE_RC_COMPILER ${PREREQ_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${PREREQ_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C++ runtime and libgcc linked in: an administrator copies prereq.exe alone, and the
# only DLLs it needs are those every Windows has.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
