# Cross build for 64-bit Windows with Debian's MinGW-w64 (the POSIX thread model, which
# std::thread needs); programs run under Wine, in a prefix inside the build folder.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw}-windres)

# The libraries built from Debian's sources (scripts/windows-deps; a list when the window's Qt,
# which comes first, has a prefix of its own) and MinGW's own.
if(NOT SERINOTA_WINDOWS_PREFIX AND DEFINED ENV{SERINOTA_WINDOWS_PREFIX})
  set(SERINOTA_WINDOWS_PREFIX $ENV{SERINOTA_WINDOWS_PREFIX})
endif()
set(CMAKE_FIND_ROOT_PATH ${SERINOTA_WINDOWS_PREFIX} /usr/${mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(pkg_config_dirs "")
foreach(windows_prefix IN LISTS SERINOTA_WINDOWS_PREFIX)
  list(APPEND pkg_config_dirs ${windows_prefix}/lib/pkgconfig)
endforeach()
string(REPLACE ";" ":" pkg_config_dirs "${pkg_config_dirs}")
set(ENV{PKG_CONFIG_LIBDIR} "${pkg_config_dirs}")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Qt for Windows uses the system's own Qt tools (moc, rcc) of the same version.
set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)

# One file per program: no DLL of the compiler's, or of zlib, to find at run time.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(ZLIB_USE_STATIC_LIBS ON)

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run;${CMAKE_BINARY_DIR}/wine-prefix)
