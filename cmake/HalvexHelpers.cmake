# Shared build settings and helpers of the project.

set(HALVEX_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align -Woverloaded-virtual)
if(HALVEX_WERROR)
    list(APPEND HALVEX_WARNINGS -Werror)
endif()

if(HALVEX_SANITIZER)
    add_compile_options(-fsanitize=${HALVEX_SANITIZER} -fno-omit-frame-pointer -fno-sanitize-recover=all)
    add_link_options(-fsanitize=${HALVEX_SANITIZER})
    # The vptr check reads the typeinfo of every polymorphic class it sees
    # used; the support libraries keep theirs hidden (only functions cross a
    # library boundary), so a user of IniFile or a bus interface could not link.
    # Asio orders a handler's memory with standalone fences, which the thread
    # sanitizer cannot see (GCC refuses them there); its queue's mutex
    # already orders every handler the host runs, so they are left out.
    if(HALVEX_SANITIZER MATCHES "thread")
        add_compile_definitions(BOOST_ASIO_DISABLE_FENCED_BLOCK)
    endif()
    if(HALVEX_SANITIZER MATCHES "undefined")
        add_compile_options(-fno-sanitize=vptr)
    endif()
endif()

if(HALVEX_FUZZ)
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# halvex_target_defaults(<target>): warnings and hidden visibility.
function(halvex_target_defaults target)
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX,C>:${HALVEX_WARNINGS}>)
    set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden C_VISIBILITY_PRESET hidden
                                               VISIBILITY_INLINES_HIDDEN ON)
endfunction()

# halvex_no_undefined(<target>): a shared library must resolve every symbol
# it uses at link time. Sanitizer runtimes live in the executable, so the
# check only holds in builds without them.
function(halvex_no_undefined target)
    # A Windows DLL resolves every symbol at link time anyway.
    if(NOT HALVEX_SANITIZER AND NOT WIN32)
        target_link_options(${target} PRIVATE -Wl,-z,defs)
    endif()
endfunction()

# halvex_export_only(<target> <version-script>): exports exactly what the
# linker version script lists.
function(halvex_export_only target script)
    # A Windows DLL exports exactly what its export macro marks dllexport.
    if(WIN32)
        return()
    endif()
    target_link_options(${target} PRIVATE -Wl,--version-script=${script})
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${script})
endfunction()

# halvex_share_checked_images(<program>): the program exports the record of
# checked library images (platform/CheckedImages.h), so that the loader
# tables of the modules it loads take the checks it made instead of working
# each out again.
function(halvex_share_checked_images target)
    if(NOT WIN32)
        target_link_options(${target} PRIVATE -Wl,--export-dynamic-symbol=HalvexCheckedImages_1)
    endif()
endfunction()

# halvex_add_test(<name> SOURCES <files...> [LIBRARIES <libs...>] [ENVIRONMENT <k=v...>]
#                 [LABELS <labels...>] [TIMEOUT <seconds>])
# One GoogleTest executable registered as one CTest test.
function(halvex_add_test name)
    cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBRARIES;ENVIRONMENT;LABELS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    halvex_target_defaults(${name})
    target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} GTest::gmock GTest::gtest_main Threads::Threads)
    if(TARGET halvex_test_system)
        target_link_libraries(${name} PRIVATE halvex_test_system)
    endif()
    add_test(NAME ${name} COMMAND ${name})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 600)
    endif()
    set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
    # Wine takes the process's zone from TZ when it starts, and a process
    # cannot change it later: tests run in the zone the tests of a fixed zone
    # use, and a test of other zones runs again in each (halvex_add_zone_runs).
    if(WIN32 AND NOT ARG_ENVIRONMENT MATCHES "(^|;)TZ=")
        list(PREPEND ARG_ENVIRONMENT TZ=UTC-2)
    endif()
    if(ARG_ENVIRONMENT)
        set_tests_properties(${name} PROPERTIES ENVIRONMENT "${ARG_ENVIRONMENT}")
    endif()
    if(ARG_LABELS)
        set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
    endif()
endfunction()

# halvex_check_exports(<target> <allowed-regex>): a test that fails when the
# library exports a defined dynamic symbol whose demangled name does not
# match allowed-regex.
function(halvex_check_exports target regex)
    add_test(NAME ${target}_exports
             COMMAND ${CMAKE_SOURCE_DIR}/cmake/check-exports.sh $<TARGET_FILE:${target}> "${regex}")
    if(CMAKE_OBJDUMP)
        set_tests_properties(${target}_exports PROPERTIES ENVIRONMENT OBJDUMP=${CMAKE_OBJDUMP})
    endif()
endfunction()

# halvex_add_zone_runs(<test> <gtest-filter> <zone>...): on Windows, the
# tests of <test> that <gtest-filter> names run once more in each zone, each
# run a process started in that zone. Linux changes zones within one process.
function(halvex_add_zone_runs test filter)
    if(NOT WIN32)
        return()
    endif()
    foreach(zone IN LISTS ARGN)
        string(MAKE_C_IDENTIFIER "${zone}" id)
        add_test(NAME ${test}_in_${id} COMMAND ${test} --gtest_filter=${filter})
        set_tests_properties(${test}_in_${id} PROPERTIES ENVIRONMENT TZ=${zone} TIMEOUT 600)
    endforeach()
endfunction()
