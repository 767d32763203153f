# The decompression libraries, from Debian's packages, as one interface
# target: pondrel_codecs links them and defines PONDREL_HAVE_<kind> for each.
# Included by the top-level and the fuzzing CMakeLists.txt.
add_library(pondrel_codecs INTERFACE)
# Streams are unpacked on a thread of their own, ahead of the extraction.
find_package(Threads REQUIRED)
target_link_libraries(pondrel_codecs INTERFACE Threads::Threads)

if(WIN32)
  # Debian has only zlib built for MinGW-w64 (libz-mingw-w64-dev), linked in
  # statically so pondrel.exe needs no DLL of it.
  set(ZLIB_USE_STATIC_LIBS ON)
  find_package(ZLIB REQUIRED)
  target_link_libraries(pondrel_codecs INTERFACE ZLIB::ZLIB)
  target_compile_definitions(pondrel_codecs INTERFACE PONDREL_HAVE_GZIP)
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
target_compile_definitions(pondrel_codecs INTERFACE PONDREL_HAVE_GZIP PONDREL_HAVE_ZSTD PONDREL_HAVE_XZ
  PONDREL_HAVE_LZ4 PONDREL_HAVE_BZIP2 PONDREL_HAVE_LZOP)
