# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 toolchain (posix threads, so that
# std::thread and std::mutex work), against the static dependency prefix that
# scripts/windows/build-deps.sh prints. Give the prefix as -DPELLOWIN_WINDOWS_PREFIX=… (or in the
# environment variable of the same name).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLET}-windres)

if(NOT PELLOWIN_WINDOWS_PREFIX)
  set(PELLOWIN_WINDOWS_PREFIX "$ENV{PELLOWIN_WINDOWS_PREFIX}")
endif()
if(NOT PELLOWIN_WINDOWS_PREFIX)
  message(FATAL_ERROR "Set PELLOWIN_WINDOWS_PREFIX to the prefix from scripts/windows/build-deps.sh")
endif()
set(PELLOWIN_WINDOWS_PREFIX "${PELLOWIN_WINDOWS_PREFIX}" CACHE PATH "Windows dependency prefix")
# try_compile projects read this file again; they need the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PELLOWIN_WINDOWS_PREFIX)

# Libraries and headers come from the prefix and the MinGW runtime only, never from the host.
set(CMAKE_FIND_ROOT_PATH "${PELLOWIN_WINDOWS_PREFIX}" /usr/${MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config sees only the prefix's modules and always answers with their static link lines.
set(PKG_CONFIG_EXECUTABLE "${CMAKE_CURRENT_LIST_DIR}/mingw-w64-pkg-config" CACHE FILEPATH "")
set(ENV{PKG_CONFIG_LIBDIR} "${PELLOWIN_WINDOWS_PREFIX}/lib/pkgconfig")
unset(ENV{PKG_CONFIG_PATH})
