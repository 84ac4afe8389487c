# What the Windows build takes from elsewhere, made for the target: SQLite and
# libsodium from Debian's source packages (built once, cached in
# <build>/third-party, never committed), GoogleTest from Debian's sources,
# Boost's headers, the C++ runtime DLLs beside the programs, and a Wine
# runner for the tests.
include_guard(GLOBAL)
include(ExternalProject)

# DLLs are named as Windows names them: halvex-system.dll, not libhalvex-system.dll.
set(CMAKE_SHARED_LIBRARY_PREFIX "")

set(HALVEX_THIRD_PARTY ${CMAKE_BINARY_DIR}/third-party)
set(third_party_prefix ${HALVEX_THIRD_PARTY}/install)
file(MAKE_DIRECTORY ${third_party_prefix}/include ${third_party_prefix}/lib)
cmake_host_system_information(RESULT build_jobs QUERY NUMBER_OF_LOGICAL_CORES)

ExternalProject_Add(halvex_sqlite_build
    PREFIX ${HALVEX_THIRD_PARTY}/sqlite
    DOWNLOAD_COMMAND ""
    CONFIGURE_COMMAND ""
    BUILD_COMMAND ${CMAKE_CURRENT_LIST_DIR}/windows/build-sqlite.sh <SOURCE_DIR> ${third_party_prefix}
                  ${CMAKE_C_COMPILER}
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${third_party_prefix}/lib/libsqlite3.a)
add_library(SQLite::SQLite3 STATIC IMPORTED GLOBAL)
set_target_properties(SQLite::SQLite3 PROPERTIES
    IMPORTED_LOCATION ${third_party_prefix}/lib/libsqlite3.a
    INTERFACE_INCLUDE_DIRECTORIES ${third_party_prefix}/include)
add_dependencies(SQLite::SQLite3 halvex_sqlite_build)

ExternalProject_Add(halvex_sodium_build
    PREFIX ${HALVEX_THIRD_PARTY}/libsodium
    DOWNLOAD_COMMAND ""
    CONFIGURE_COMMAND ""
    BUILD_COMMAND ${CMAKE_CURRENT_LIST_DIR}/windows/build-libsodium.sh <SOURCE_DIR> ${third_party_prefix}
                  ${HALVEX_MINGW_TRIPLE} ${CMAKE_C_COMPILER} ${build_jobs}
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${third_party_prefix}/lib/libsodium.a)
add_library(PkgConfig::SODIUM STATIC IMPORTED GLOBAL)
# SODIUM_STATIC: the headers would otherwise declare every function imported
# from a libsodium DLL.
set_target_properties(PkgConfig::SODIUM PROPERTIES
    IMPORTED_LOCATION ${third_party_prefix}/lib/libsodium.a
    INTERFACE_INCLUDE_DIRECTORIES ${third_party_prefix}/include
    INTERFACE_COMPILE_DEFINITIONS SODIUM_STATIC=1)
add_dependencies(PkgConfig::SODIUM halvex_sodium_build)

# Boost's headers hold no code for one platform only, but the folder they lie
# in does hold glibc's: the target sees them through a folder of their own.
find_path(HALVEX_BOOST_HEADERS boost/version.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
if(NOT HALVEX_BOOST_HEADERS)
    message(FATAL_ERROR "Boost's headers are missing (Debian's libboost-dev)")
endif()
file(MAKE_DIRECTORY ${HALVEX_THIRD_PARTY}/boost)
file(CREATE_LINK ${HALVEX_BOOST_HEADERS}/boost ${HALVEX_THIRD_PARTY}/boost/boost SYMBOLIC)
add_library(Boost::boost INTERFACE IMPORTED GLOBAL)
target_include_directories(Boost::boost SYSTEM INTERFACE ${HALVEX_THIRD_PARTY}/boost)

find_package(Threads REQUIRED)

# GoogleTest from the sources Debian's libgtest-dev ships; they define the
# GTest:: names themselves.
set(HALVEX_GOOGLETEST_SOURCES /usr/src/googletest CACHE PATH "GoogleTest sources built for the target")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${HALVEX_GOOGLETEST_SOURCES} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

# The C++ runtime every module shares, beside the programs and libraries of
# the build tree (and installed beside the host).
set(HALVEX_RUNTIME_DLLS "")
foreach(dll IN ITEMS libstdc++-6.dll libgcc_s_dw2-1.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                    OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
    get_filename_component(found "${found}" REALPATH)
    if(NOT EXISTS "${found}")
        message(FATAL_ERROR "${CMAKE_CXX_COMPILER} has no ${dll}")
    endif()
    list(APPEND HALVEX_RUNTIME_DLLS ${found})
endforeach()
file(COPY ${HALVEX_RUNTIME_DLLS} DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})

# Tests run under Wine in a prefix of the build's own.
find_program(HALVEX_WINE_PROGRAM NAMES wine REQUIRED)
find_program(HALVEX_WINEBOOT NAMES wineboot REQUIRED)
find_program(HALVEX_WINESERVER NAMES wineserver PATHS /usr/lib/wine REQUIRED)
set(HALVEX_WINE ${HALVEX_WINE_PROGRAM})
set(HALVEX_WINEPREFIX ${CMAKE_BINARY_DIR}/wine)
configure_file(${CMAKE_CURRENT_LIST_DIR}/windows/wine-run.sh.in ${CMAKE_BINARY_DIR}/wine-run @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
configure_file(${CMAKE_CURRENT_LIST_DIR}/windows/wine-session.sh.in ${CMAKE_BINARY_DIR}/wine-session @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)
