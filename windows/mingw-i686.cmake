# Cross-build for 32-bit Windows with Debian's mingw-w64.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(TELVANE_MINGW_PREFIX i686-w64-mingw32)
set(TELVANE_WINE_NAME wine)
set(TELVANE_MEX_SUFFIX ".mexw32" CACHE STRING "File suffix of the module")
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
