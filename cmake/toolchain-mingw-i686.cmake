# Cross build for 32-bit Windows with Debian's mingw-w64 (posix threads).
# toolchain-mingw-x86_64.cmake reuses it for 64-bit Windows by naming another
# target first; on its own this file stands alone, so that a plug-in author
# can copy it.
if(NOT KORVO_MINGW_PROCESSOR)
  set(KORVO_MINGW_PROCESSOR i686)
endif()
set(_triple ${KORVO_MINGW_PROCESSOR}-w64-mingw32)

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${KORVO_MINGW_PROCESSOR})

set(CMAKE_C_COMPILER ${_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_triple}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No runtime DLLs to ship next to the tests or the plug-in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Programs built here run under Wine (scripts/wine-run in the tree; the SDK's
# package installs it beside this file): 64-bit ones under wine64, in a
# prefix of their own.
set(_korvo_wine_run "${CMAKE_CURRENT_LIST_DIR}/wine-run")
if(NOT EXISTS "${_korvo_wine_run}")
  set(_korvo_wine_run "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run")
endif()
if(KORVO_MINGW_PROCESSOR STREQUAL "x86_64")
  set(CMAKE_CROSSCOMPILING_EMULATOR "${_korvo_wine_run};--win64")
else()
  set(CMAKE_CROSSCOMPILING_EMULATOR "${_korvo_wine_run}")
endif()
