# Cross-builds the core, the command-line tool and the test suites as 64-bit
# Windows console programs with mingw-w64. The posix thread variant is the one
# whose libstdc++ has std::mutex and std::thread; -static keeps its runtime
# DLLs out of the way of Wine.
#
# MELODECK_MINGW_PREFIX: where mingw builds of GoogleTest and wxWidgets were
# installed (a list); they are searched like the sysroot.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_triple}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${_triple})
if(MELODECK_MINGW_PREFIX)
  list(APPEND CMAKE_FIND_ROOT_PATH ${MELODECK_MINGW_PREFIX})
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MELODECK_MINGW_PREFIX)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")

# Windows 10 API level: CancelIoEx and the rest of what the backends call.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00)

find_program(_wine NAMES wine64 wine PATHS /usr/lib/wine)
if(_wine)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${_wine})
endif()
