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
  # libjpeg_from_source(PROJECT LIBRARY DIR CMAKE_ARGS...): the imported static library LIBRARY,
  # libjpeg-turbo's libjpeg from that source, built by the external project PROJECT into DIR
  # with the preset's C compiler and these cache arguments.
  function(libjpeg_from_source project library dir)
    ExternalProject_Add(${project}
      SOURCE_DIR ${libjpeg_source}
      BINARY_DIR ${dir}
      PREFIX ${dir}-stamps
      CMAKE_ARGS -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER} -DENABLE_SHARED=OFF -DWITH_TURBOJPEG=OFF ${ARGN}
      BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target jpeg-static
      INSTALL_COMMAND ""
      BUILD_BYPRODUCTS ${dir}/libjpeg.a
      UPDATE_DISCONNECTED ON)
    file(MAKE_DIRECTORY ${dir})
    add_library(${library} STATIC IMPORTED GLOBAL)
    set_target_properties(${library} PROPERTIES
      IMPORTED_LOCATION ${dir}/libjpeg.a
      INTERFACE_INCLUDE_DIRECTORIES "${dir};${libjpeg_source}")
    add_dependencies(${library} ${project})
  endfunction()

  # Release flags, without the sanitizers: the engine is the system's, built once more.
  libjpeg_from_source(libjpeg_pic jpgtest::jpeg_library ${CMAKE_BINARY_DIR}/libjpeg-pic
                      -DCMAKE_BUILD_TYPE=Release -DCMAKE_POSITION_INDEPENDENT_CODE=ON -DENABLE_STATIC=ON
                      -DREQUIRE_SIMD=ON "-DCMAKE_C_FLAGS=-DNO_GETENV -DNO_PUTENV")
endif()
