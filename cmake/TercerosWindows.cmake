# What the Windows build takes from elsewhere, all from Debian's packages: nlohmann_json's headers,
# GoogleTest built from its source with the cross compiler, and cpp-httplib's whole header (the
# one in libcpp-httplib-dev is split, its code in a Linux library; the source package has it whole,
# fetched by scripts/dependencias.sh into QUORREL_TERCEROS). Headers are copied into the build
# folder: adding /usr/include itself would let Linux headers shadow the cross compiler's.
set(QUORREL_TERCEROS "$ENV{HOME}/.cache/quorrel/windows" CACHE PATH
    "Where scripts/dependencias.sh leaves the Windows build's sources (cpp-httplib)")
set(_incluir "${CMAKE_BINARY_DIR}/terceros/include")
set(QUORREL_CABECERAS_TERCEROS "${_incluir}")

if(NOT EXISTS /usr/include/nlohmann/json.hpp)
  message(FATAL_ERROR "nlohmann_json's headers are missing (Debian: nlohmann-json3-dev)")
endif()
file(COPY /usr/include/nlohmann DESTINATION "${_incluir}")
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE "${_incluir}")

set(_httplib "${QUORREL_TERCEROS}/cpp-httplib/httplib.h")
if(NOT EXISTS "${_httplib}")
  message(FATAL_ERROR "${_httplib} is missing: scripts/dependencias.sh fetches cpp-httplib's source")
endif()
file(MAKE_DIRECTORY "${_incluir}/httplib")
configure_file("${_httplib}" "${_incluir}/httplib/httplib.h" COPYONLY)
add_library(quorrel_httplib INTERFACE)
target_include_directories(quorrel_httplib SYSTEM INTERFACE "${_incluir}/httplib")
target_link_libraries(quorrel_httplib INTERFACE ws2_32)

if(NOT EXISTS /usr/src/googletest/CMakeLists.txt)
  message(FATAL_ERROR "GoogleTest's source is missing (Debian: googletest)")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
