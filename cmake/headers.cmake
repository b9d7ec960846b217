# Header-only libraries from Debian's packages, for every build: their headers are copied into
# the build tree, so that the Windows build includes them without the host's whole include
# folder (as cmake/cli11.cmake does for CLI11).
#   jpgtest::stb   stb_image_write.h, from libstb-dev (/usr/include/stb): --save's PNG writer
#   jpgtest::json  nlohmann/json.hpp, from nlohmann-json3-dev: --format json's writer
find_file(STB_IMAGE_WRITE_H stb_image_write.h PATHS /usr/include/stb NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
if(NOT STB_IMAGE_WRITE_H)
  message(FATAL_ERROR "stb_image_write.h not found (/usr/include/stb): install libstb-dev")
endif()
file(COPY ${STB_IMAGE_WRITE_H} DESTINATION ${CMAKE_BINARY_DIR}/stb)
add_library(jpgtest_stb INTERFACE)
target_include_directories(jpgtest_stb SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/stb)
add_library(jpgtest::stb ALIAS jpgtest_stb)

find_path(NLOHMANN_JSON_INCLUDE_DIR nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
if(NOT NLOHMANN_JSON_INCLUDE_DIR)
  message(FATAL_ERROR "nlohmann/json.hpp not found (/usr/include/nlohmann): install nlohmann-json3-dev")
endif()
file(COPY ${NLOHMANN_JSON_INCLUDE_DIR}/nlohmann DESTINATION ${CMAKE_BINARY_DIR}/json)
add_library(jpgtest_json INTERFACE)
target_include_directories(jpgtest_json SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/json)
add_library(jpgtest::json ALIAS jpgtest_json)
