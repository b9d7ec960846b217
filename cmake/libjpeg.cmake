# libjpeg-turbo's libjpeg API for every target that uses it: jpgtest::jpeg. On Linux the
# system's package; on Windows a static i686 build made by tools/libjpeg-win32.sh inside the
# build tree, the first time only (with TurboJPEG, jpgtest::turbojpeg).
if(WIN32)
  set(libjpeg_win32 ${CMAKE_BINARY_DIR}/libjpeg-turbo)
  if(NOT EXISTS ${libjpeg_win32}/lib/libjpeg.a OR NOT EXISTS ${libjpeg_win32}/lib/libturbojpeg.a)
    execute_process(COMMAND ${PROJECT_SOURCE_DIR}/tools/libjpeg-win32.sh ${libjpeg_win32}
                    RESULT_VARIABLE libjpeg_result OUTPUT_QUIET)
    if(NOT libjpeg_result EQUAL 0)
      message(FATAL_ERROR "tools/libjpeg-win32.sh could not build libjpeg-turbo for i686")
    endif()
  endif()
  foreach(lib jpeg turbojpeg)
    add_library(jpgtest::${lib} STATIC IMPORTED GLOBAL)
    set_target_properties(jpgtest::${lib} PROPERTIES
      IMPORTED_LOCATION ${libjpeg_win32}/lib/lib${lib}.a
      INTERFACE_INCLUDE_DIRECTORIES ${libjpeg_win32}/include)
  endforeach()
else()
  pkg_check_modules(LIBJPEG REQUIRED IMPORTED_TARGET GLOBAL libjpeg)
  add_library(jpgtest::jpeg ALIAS PkgConfig::LIBJPEG)
endif()
