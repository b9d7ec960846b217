# Header-only libraries from Debian's packages, for every build: their headers are copied into
# the build tree, so that the Windows build includes them without the host's whole include
# folder.
#   jpgtest::cli11  CLI/, from libcli11-dev: the program's command line
#   jpgtest::stb    stb_image_write.h, from libstb-dev (/usr/include/stb): --save's PNG writer
#   jpgtest::json   nlohmann/, from nlohmann-json3-dev: --format json's writer

# Target jpgtest::NAME with ENTRY (a header file, or a folder of headers) found under SEARCH and
# copied into the build tree; a missing one stops the configuration naming PACKAGE.
function(header_only_library name entry search package)
  set(found ${search}/${entry})
  if(NOT EXISTS ${found})
    message(FATAL_ERROR "${entry} not found (${search}): install ${package}")
  endif()
  file(COPY ${found} DESTINATION ${CMAKE_BINARY_DIR}/${name})
  add_library(jpgtest_${name} INTERFACE)
  target_include_directories(jpgtest_${name} SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/${name})
  add_library(jpgtest::${name} ALIAS jpgtest_${name})
endfunction()

header_only_library(cli11 CLI /usr/include libcli11-dev)
header_only_library(stb stb_image_write.h /usr/include/stb libstb-dev)
header_only_library(json nlohmann /usr/include nlohmann-json3-dev)
