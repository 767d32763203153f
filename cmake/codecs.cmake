# The decompression libraries, from Debian's packages, as one interface
# target, pondrel_codecs, with every kind's library on every platform.
# Included by the top-level and the fuzzing CMakeLists.txt.
add_library(pondrel_codecs INTERFACE)
# Streams are unpacked on a thread of their own, ahead of the extraction.
find_package(Threads REQUIRED)
target_link_libraries(pondrel_codecs INTERFACE Threads::Threads)

if(WIN32)
  # Debian builds only zlib for MinGW-w64 (libz-mingw-w64-dev); the other
  # libraries are cross-built from Debian's sources by cmake/windows-codecs.sh,
  # which `make windows` runs first. All are linked statically, so pondrel.exe
  # needs no DLL of them.
  set(ZLIB_USE_STATIC_LIBS ON)
  find_package(ZLIB REQUIRED)
  set(PONDREL_WINDOWS_CODECS "${CMAKE_BINARY_DIR}/codecs/prefix" CACHE PATH
    "Where cmake/windows-codecs.sh put the MinGW-w64 builds of the decoders' libraries")
  foreach(codec zstd lzma lz4 bz2 lzo2)
    find_library(PONDREL_WINDOWS_${codec} NAMES lib${codec}.a PATHS "${PONDREL_WINDOWS_CODECS}/lib"
      NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
    if(NOT PONDREL_WINDOWS_${codec})
      message(FATAL_ERROR "lib${codec}.a is not in ${PONDREL_WINDOWS_CODECS}/lib: run "
        "cmake/windows-codecs.sh ${CMAKE_BINARY_DIR}/codecs (as `make windows` does) first")
    endif()
    target_link_libraries(pondrel_codecs INTERFACE ${PONDREL_WINDOWS_${codec}})
  endforeach()
  target_include_directories(pondrel_codecs SYSTEM INTERFACE "${PONDREL_WINDOWS_CODECS}/include")
  target_link_libraries(pondrel_codecs INTERFACE ZLIB::ZLIB)
  # bzlib.h declares functions, not pointers into a DLL, with BZ_EXPORT; it
  # also pulls in windows.h, kept from defining min and max.
  target_compile_definitions(pondrel_codecs INTERFACE LZMA_API_STATIC BZ_EXPORT NOMINMAX WIN32_LEAN_AND_MEAN)
  return()
endif()

find_package(ZLIB REQUIRED)
find_package(BZip2 REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
pkg_check_modules(LZMA REQUIRED IMPORTED_TARGET liblzma)
pkg_check_modules(LZ4 REQUIRED IMPORTED_TARGET liblz4)
pkg_check_modules(LZO2 REQUIRED IMPORTED_TARGET lzo2)
target_link_libraries(pondrel_codecs INTERFACE ZLIB::ZLIB BZip2::BZip2 PkgConfig::ZSTD PkgConfig::LZMA
  PkgConfig::LZ4 PkgConfig::LZO2)
# Intel's ISA-L inflates intact gzip members several times faster than zlib,
# which stays the fallback and does all the work after damage.
pkg_check_modules(ISAL IMPORTED_TARGET libisal)
if(ISAL_FOUND)
  target_link_libraries(pondrel_codecs INTERFACE PkgConfig::ISAL)
  target_compile_definitions(pondrel_codecs INTERFACE PONDREL_HAVE_ISAL)
endif()
