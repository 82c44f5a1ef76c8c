# Cross-building for 64-bit Windows with Debian's MinGW-w64 (posix threads: std::thread
# and std::mutex need them). Used for the libraries of the Windows prefix, for Qt and for
# qorv itself (preset "windows"). The prefix that scripts/windows fills is found through
# QORV_WINDOWS_PREFIX (environment or cache).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QORV_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QORV_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QORV_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${QORV_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${QORV_MINGW_TRIPLET}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${QORV_MINGW_TRIPLET}-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT QORV_WINDOWS_PREFIX AND DEFINED ENV{QORV_WINDOWS_PREFIX})
  set(QORV_WINDOWS_PREFIX $ENV{QORV_WINDOWS_PREFIX})
endif()
if(NOT QORV_WINDOWS_PREFIX)
  set(QORV_WINDOWS_PREFIX $ENV{HOME}/.cache/qorv-windows)
endif()
# Try-compiles run in projects of their own: hand them the prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QORV_WINDOWS_PREFIX)

# Target libraries: the MinGW sysroot, the static libraries and Qt of the prefix.
set(CMAKE_FIND_ROOT_PATH /usr/${QORV_MINGW_TRIPLET} ${QORV_WINDOWS_PREFIX}/deps ${QORV_WINDOWS_PREFIX}/qt)
list(APPEND CMAKE_PREFIX_PATH ${QORV_WINDOWS_PREFIX}/qt ${QORV_WINDOWS_PREFIX}/deps)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Packages: Qt's own host tools (moc, rcc, uic) come from the build machine's Qt of the
# same version, so package look-ups must reach outside the root path too.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# pkg-config answers for the prefix only, never for the build machine's libraries.
set(ENV{PKG_CONFIG_LIBDIR} ${QORV_WINDOWS_PREFIX}/deps/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Wine runs the test programs (ctest, gtest discovery).
find_program(QORV_WINE NAMES wine64 wine)
if(QORV_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QORV_WINE})
endif()
