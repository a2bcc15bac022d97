# korvo_add_plugin(<target> EXPORT <symbol> SOURCES <file>... [LIBRARIES <lib>...]
#                  [SANITIZE])
#
# Builds a plug-in library with the shape a host core needs, on each target:
#   - exactly one exported symbol, <symbol>, undecorated, with C linkage (the
#     source defines it with KORVO_EXPORT ... KORVO_CDECL);
#   - its own static C++ runtime, whose symbols stay inside the library;
#   - the SDK's counted operator new and delete, so the host's memory
#     statistics see every allocation;
#   - hidden symbols everywhere else;
#   - the warnings an author should see (-Wall -Wextra) on its own sources,
#     and, in a single-configuration build given no build type,
#     RelWithDebInfo: optimised as shipped, with the lines a crash report
#     needs.
# The linker script (ELF) or module definition (PE) that names the export is
# generated here; a plug-in author writes neither. The result is named
# lib<target>.so natively and <target>.dll for Windows.
#
# SANITIZE (or -DKORVO_PLUGIN_SANITIZE=ON for every plug-in of a build)
# builds the plug-in natively with AddressSanitizer and
# UndefinedBehaviorSanitizer, linked to the SDK's libraries built the same
# way (KorvoSdk::<layer>_sanitized), with the compiler the package was built
# with (the two compilers' sanitizer runtimes do not mix), and always with
# debug lines. plugin-host and
# plugin-check load such a plug-in as it is and print the sanitizer's report,
# with the plug-in's source lines, when it misuses memory.
#
# Works in this tree and from the installed package (find_package(KorvoSdk)),
# with GCC and Clang natively and GCC's or Clang's mingw-w64 for the DLL.
include_guard(GLOBAL)
include(CheckCXXSourceCompiles)

set(_korvo_plugin_dir "${CMAKE_CURRENT_LIST_DIR}")

# libstdc++ keeps an emergency exception pool for the life of the runtime; a
# library with its own copy of the runtime gives it back on unload through
# __gnu_cxx::__freeres, where the runtime has it.
function(_korvo_runtime_release_source out)
  if(NOT DEFINED KORVO_RUNTIME_HAS_FREERES)
    set(CMAKE_REQUIRED_QUIET ON)
    check_cxx_source_compiles("
      namespace __gnu_cxx { void __freeres() noexcept; }
      int main() { __gnu_cxx::__freeres(); return 0; }" KORVO_RUNTIME_HAS_FREERES)
  endif()
  if(KORVO_RUNTIME_HAS_FREERES)
    set(${out} "${_korvo_plugin_dir}/korvo_runtime_release.cpp" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

# The SDK libraries a plug-in links, sanitized or not; an error that says
# why when the sanitized ones are asked for and cannot be had.
function(_korvo_plugin_sdk_libraries target sanitize out)
  set(_libraries KorvoSdk::plugin_base KorvoSdk::allocation KorvoSdk::new_delete)
  if(NOT sanitize)
    set(${out} "${_libraries}" PARENT_SCOPE)
    return()
  endif()
  if(WIN32)
    message(FATAL_ERROR "korvo_add_plugin(${target} SANITIZE): the sanitizers are for native builds; "
      "build the plug-in natively to check it, and the DLL without SANITIZE")
  endif()
  if(KORVO_SANITIZE MATCHES "address" AND NOT TARGET KorvoSdk::plugin_base_sanitized)
    # This tree's sanitized build: every SDK library already is.
    set(${out} "${_libraries}" PARENT_SCOPE)
    return()
  endif()
  if(NOT TARGET KorvoSdk::plugin_base_sanitized)
    message(FATAL_ERROR "korvo_add_plugin(${target} SANITIZE): this SDK package has no sanitized libraries "
      "(KorvoSdk::plugin_base_sanitized). In the SDK's native build, build them "
      "(cmake --build <build> --target korvo_sdk_sanitized) and install the package again.")
  endif()
  if(KORVO_SDK_CXX_COMPILER_ID AND NOT KORVO_SDK_CXX_COMPILER_ID STREQUAL CMAKE_CXX_COMPILER_ID)
    message(FATAL_ERROR "korvo_add_plugin(${target} SANITIZE): the SDK's sanitized libraries were built with "
      "${KORVO_SDK_CXX_COMPILER_ID} and this build uses ${CMAKE_CXX_COMPILER_ID}; the sanitizer runtimes of two "
      "compilers do not mix. Configure the sanitized build with ${KORVO_SDK_CXX_COMPILER_ID} "
      "(for example -DCMAKE_CXX_COMPILER=${KORVO_SDK_CXX_COMPILER_NAME}).")
  endif()
  list(TRANSFORM _libraries APPEND _sanitized)
  set(${out} "${_libraries}" PARENT_SCOPE)
endfunction()

option(KORVO_PLUGIN_SANITIZE "Build every plug-in of korvo_add_plugin as with its SANITIZE option" OFF)

function(korvo_add_plugin target)
  cmake_parse_arguments(ARG "SANITIZE" "EXPORT" "SOURCES;LIBRARIES" ${ARGN})
  if(KORVO_PLUGIN_SANITIZE)
    set(ARG_SANITIZE ON)
  endif()
  if(NOT ARG_EXPORT)
    message(FATAL_ERROR "korvo_add_plugin(${target}): EXPORT <symbol> is required")
  endif()
  if(NOT ARG_EXPORT MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
    message(FATAL_ERROR "korvo_add_plugin(${target}): '${ARG_EXPORT}' is not a C identifier")
  endif()
  _korvo_runtime_release_source(_release)
  if(NOT CMAKE_CONFIGURATION_TYPES AND NOT CMAKE_BUILD_TYPE)
    # Without one, CMake compiles neither optimised nor with debug lines: a
    # plug-in measured or debugged so would mislead its author.
    set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "Build type (set by korvo_add_plugin when none was given)" FORCE)
    message(STATUS "korvo_add_plugin(${target}): no build type given; building RelWithDebInfo")
  endif()

  _korvo_plugin_sdk_libraries(${target} "${ARG_SANITIZE}" _sdk)
  list(POP_BACK _sdk _new_delete)
  add_library(${target} SHARED ${ARG_SOURCES} ${_release} $<TARGET_OBJECTS:${_new_delete}>)
  target_link_libraries(${target} PRIVATE ${_sdk} ${ARG_LIBRARIES})
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(ARG_SANITIZE)
    # -g whatever the build type: the report's source lines are the point.
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer
                                             -fno-sanitize-recover=all -g)
    # GCC's sanitizer runtime finds no source lines in code compiled with
    # -O0; -Og keeps what a debugger needs and gives them back.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE $<$<CONFIG:Debug>:-Og>)
    endif()
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
  set_target_properties(${target} PROPERTIES
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)

  set(_generated "${CMAKE_CURRENT_BINARY_DIR}/${target}_exports")
  if(WIN32)
    set_target_properties(${target} PROPERTIES PREFIX "")
    # The module definition names the export; nothing else is exported.
    file(WRITE "${_generated}.def" "; Generated by korvo_add_plugin: the one export, undecorated.\nEXPORTS\n    ${ARG_EXPORT}\n")
    target_sources(${target} PRIVATE "${_generated}.def")
    target_link_options(${target} PRIVATE -static-libgcc -static-libstdc++ -Wl,--exclude-all-symbols -Wl,--kill-at)
  else()
    # A private C++ runtime: its operator new calls, too, bind to the counted
    # ones inside the library, and none of its symbols is exported.
    file(WRITE "${_generated}.map" "/* Generated by korvo_add_plugin: the one export. */\n{\n  global:\n    ${ARG_EXPORT};\n  local:\n    *;\n};\n")
    target_link_options(${target} PRIVATE
      "-Wl,--version-script=${_generated}.map"
      -static-libstdc++ -static-libgcc)
    # clang leaves the sanitizer runtimes to the executable, so a sanitized
    # library of a clang build has undefined symbols by design.
    if(NOT ((KORVO_SANITIZE OR ARG_SANITIZE) AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang"))
      target_link_options(${target} PRIVATE -Wl,--no-undefined)
    endif()
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${_generated}.map")
  endif()
endfunction()

# The tests of a plug-in: korvo_add_plugin_check and korvo_add_test_program.
include("${CMAKE_CURRENT_LIST_DIR}/KorvoPluginTesting.cmake")
