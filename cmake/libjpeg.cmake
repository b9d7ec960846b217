# libjpeg-turbo's libjpeg API: jpgtest::jpeg for every target that uses it, and
# jpgtest::jpeg_library for libjdec10 alone. On Linux jpgtest::jpeg is the system's package and
# jpgtest::jpeg_library a static, position-independent build of Debian's source of the same version
# (tools/libjpeg-source.sh), linked into the shared library with its symbols hidden. On Windows
# both are one static i686 build made by tools/libjpeg-win32.sh (TurboJPEG, for the bench, built
# apart: jpgtest::turbojpeg). Either static build is made inside the build tree the first time
# only, and so that the library's threads neither allocate nor read the environment for the
# engine: without TurboJPEG, libjpeg-turbo's SIMD flags are a plain global, not thread-local
# storage (which glibc makes lazily for a library loaded with dlopen, and mingw's emulated TLS
# for every thread, both ending the process when that allocation fails); the library sets them
# once when it loads (api/startup.cpp). NO_GETENV: no JPEGMEM (the library sets each
# decompressor's memory cap itself) and no JSIMD_FORCE* lookup (the SIMD choice is the CPU's).
if(WIN32)
  set(libjpeg_win32 ${CMAKE_BINARY_DIR}/libjpeg-turbo)
  # The script returns at once when its libraries of the same build options are there.
  execute_process(COMMAND ${PROJECT_SOURCE_DIR}/tools/libjpeg-win32.sh ${libjpeg_win32}
                  RESULT_VARIABLE libjpeg_result OUTPUT_QUIET)
  if(NOT libjpeg_result EQUAL 0)
    message(FATAL_ERROR "tools/libjpeg-win32.sh could not build libjpeg-turbo for i686")
  endif()
  foreach(lib jpeg turbojpeg)
    add_library(jpgtest::${lib} STATIC IMPORTED GLOBAL)
    set_target_properties(jpgtest::${lib} PROPERTIES
      IMPORTED_LOCATION ${libjpeg_win32}/lib/lib${lib}.a
      INTERFACE_INCLUDE_DIRECTORIES ${libjpeg_win32}/include)
  endforeach()
  add_library(jpgtest::jpeg_library ALIAS jpgtest::jpeg)
else()
  pkg_check_modules(LIBJPEG REQUIRED IMPORTED_TARGET GLOBAL libjpeg)
  add_library(jpgtest::jpeg ALIAS PkgConfig::LIBJPEG)

  execute_process(COMMAND ${PROJECT_SOURCE_DIR}/tools/libjpeg-source.sh
                  OUTPUT_VARIABLE libjpeg_source OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE libjpeg_source_status)
  if(NOT libjpeg_source_status EQUAL 0)
    message(FATAL_ERROR "tools/libjpeg-source.sh could not unpack libjpeg-turbo's source")
  endif()
  include(ExternalProject)
  set(libjpeg_pic ${CMAKE_BINARY_DIR}/libjpeg-pic)
  # Release flags and the preset's C compiler, without the sanitizers: the engine is the
  # system's, built once more.
  ExternalProject_Add(libjpeg_pic
    SOURCE_DIR ${libjpeg_source}
    BINARY_DIR ${libjpeg_pic}
    PREFIX ${libjpeg_pic}-stamps
    CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER}
               -DCMAKE_POSITION_INDEPENDENT_CODE=ON -DENABLE_SHARED=OFF -DENABLE_STATIC=ON
               -DWITH_TURBOJPEG=OFF -DREQUIRE_SIMD=ON "-DCMAKE_C_FLAGS=-DNO_GETENV -DNO_PUTENV"
    BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target jpeg-static
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${libjpeg_pic}/libjpeg.a
    UPDATE_DISCONNECTED ON)
  file(MAKE_DIRECTORY ${libjpeg_pic})
  add_library(jpgtest::jpeg_library STATIC IMPORTED GLOBAL)
  set_target_properties(jpgtest::jpeg_library PROPERTIES
    IMPORTED_LOCATION ${libjpeg_pic}/libjpeg.a
    INTERFACE_INCLUDE_DIRECTORIES "${libjpeg_pic};${libjpeg_source}")
  add_dependencies(jpgtest::jpeg_library libjpeg_pic)
endif()
