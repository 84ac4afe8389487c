# Delay-loading of the support libraries and their signatures.
#
# halvex_sign_library(<target>)
#   Signs the shared library after every link: <file>.sig beside it. The
#   library is built with its install RPATH, so that installing it keeps the
#   signed bytes; install it with install(FILES), which --strip leaves alone.
# halvex_delay_import(<target> <library-target>...)
#   <target> imports the functions of each library by delayed import instead
#   of linking it: no DT_NEEDED entry, a hidden trampoline per exported
#   function, the library loaded (verified) on the first call through one.
#
# The signing key: HALVEX_SIGNING_SECRET_KEY_FILE names the maker's key file
# (see tools/LibrarySigner.cpp); HALVEX_SIGNING_PUBLIC_KEY (64 hex digits)
# the public key the plug-in trusts. With neither, the build makes a
# development key pair in <build>/signing, never to be committed or shipped.
include_guard(GLOBAL)

set(HALVEX_SIGNING_PUBLIC_KEY "" CACHE STRING "Ed25519 public key (hex) the plug-in trusts; derived from the key file when empty")
set(HALVEX_SIGNING_SECRET_KEY_FILE "" CACHE FILEPATH "Ed25519 key file that signs the support libraries; a development key is made when empty")

# The key file that signs, empty when the build does not sign.
if(HALVEX_SIGNING_SECRET_KEY_FILE)
    set(HALVEX_SIGNING_KEY_FILE "${HALVEX_SIGNING_SECRET_KEY_FILE}" CACHE INTERNAL "")
elseif(HALVEX_SIGNING_PUBLIC_KEY)
    set(HALVEX_SIGNING_KEY_FILE "" CACHE INTERNAL "")
else()
    set(HALVEX_SIGNING_KEY_FILE "${CMAKE_BINARY_DIR}/signing/development.key" CACHE INTERNAL "")
endif()

function(halvex_sign_library target)
    if(NOT HALVEX_SIGNING_KEY_FILE)
        message(WARNING "${target}: HALVEX_SIGNING_PUBLIC_KEY is set without HALVEX_SIGNING_SECRET_KEY_FILE; "
                        "the build does not sign it and the plug-in loads it only with a signature from elsewhere")
        return()
    endif()
    add_dependencies(${target} halvex-sign halvex_signing_key)
    # The signature covers the bytes as linked, so installing must not rewrite
    # them: the build tree gets the install RPATH from the start.
    set_target_properties(${target} PROPERTIES BUILD_WITH_INSTALL_RPATH ON)
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND halvex-sign sign ${HALVEX_SIGNING_KEY_FILE} $<TARGET_FILE:${target}>
        COMMENT "Signing $<TARGET_FILE_NAME:${target}>"
        VERBATIM)
endfunction()

function(halvex_delay_import target)
    set(dir ${CMAKE_CURRENT_BINARY_DIR}/delayimp/${target})
    file(MAKE_DIRECTORY ${dir})
    foreach(library IN LISTS ARGN)
        string(MAKE_C_IDENTIFIER "${library}" id)
        add_custom_command(OUTPUT ${dir}/${library}.S ${dir}/${library}.ld
            COMMAND halvex-delayimp-gen --library $<TARGET_FILE:${library}> --name $<TARGET_FILE_NAME:${library}>
                    --id ${id} --asm ${dir}/${library}.S --script ${dir}/${library}.ld
            DEPENDS ${library} halvex-delayimp-gen
            COMMENT "Delayed-import tables of $<TARGET_FILE_NAME:${library}>"
            VERBATIM)
        target_sources(${target} PRIVATE ${dir}/${library}.S)
        target_link_options(${target} PRIVATE "LINKER:-T,${dir}/${library}.ld")
        set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${dir}/${library}.ld)
        # The library itself is built (and signed) before the importer links,
        # so that it can be found beside it.
        add_dependencies(${target} ${library})
    endforeach()
    target_link_libraries(${target} PRIVATE Halvex::DelayLoad)
endfunction()
