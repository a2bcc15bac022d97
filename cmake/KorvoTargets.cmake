# Helpers shared by every project target.

# korvo_target_defaults(<target>): warnings, sanitizers and platform flags
# for project code (never for third-party sources).
function(korvo_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(KORVO_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  if(KORVO_SANITIZE)
    string(REPLACE ";" "," _san "${KORVO_SANITIZE}")
    target_compile_options(${target} PRIVATE -fsanitize=${_san} -fno-omit-frame-pointer -fno-sanitize-recover=all)
    # Public: whatever links a sanitized library needs the sanitizer's runtime.
    target_link_options(${target} PUBLIC -fsanitize=${_san})
  endif()
  if(WIN32)
    # One printf family on both targets: mingw's C99-conforming one.
    target_compile_definitions(${target} PRIVATE __USE_MINGW_ANSI_STDIO=1 WIN32_LEAN_AND_MEAN NOMINMAX)
  endif()
endfunction()

# What a compiled project library (static or object) needs, the SDK's and
# their sanitized twins alike: the tree's include root (the package's once
# installed), its links, C++20 and the project's flags.
function(_korvo_compiled_library target links)
  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}> $<INSTALL_INTERFACE:${KORVO_INSTALL_INCLUDEDIR}>)
  target_link_libraries(${target} PUBLIC ${links})
  target_compile_features(${target} PUBLIC cxx_std_20)
  korvo_target_defaults(${target})
endfunction()

# korvo_add_library(<name> [INTERFACE|OBJECT] SOURCES ... [PRIVATE_HEADERS ...]
#                   [DEPENDS ...]):
# one project library. An SDK library (one under sdk/) is also installed:
# its headers but the PRIVATE_HEADERS (those only its own sources include),
# and the library itself as KorvoSdk::<name without korvo_>, which is also
# its name in this tree. DEPENDS are the libraries it links; its sources may
# include headers only from their own folders and from the folders of those
# libraries and of everything they link in turn, and no other library's
# private headers (KorvoCheckLayers.cmake, checked as each object compiles).
function(korvo_add_library name)
  cmake_parse_arguments(ARG "INTERFACE;OBJECT" "" "SOURCES;PRIVATE_HEADERS;DEPENDS" ${ARGN})
  set(_private "")
  foreach(_header IN LISTS ARG_PRIVATE_HEADERS)
    get_filename_component(_path "${_header}" ABSOLUTE)
    file(RELATIVE_PATH _path "${PROJECT_SOURCE_DIR}" "${_path}")
    list(APPEND _private "${_path}")
  endforeach()

  string(REGEX REPLACE "^korvo_" "" _export_name "${name}")
  if(ARG_INTERFACE)
    add_library(${name} INTERFACE ${ARG_SOURCES} ${ARG_PRIVATE_HEADERS})
    target_include_directories(${name} INTERFACE
      $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}> $<INSTALL_INTERFACE:${KORVO_INSTALL_INCLUDEDIR}>)
    target_link_libraries(${name} INTERFACE ${ARG_DEPENDS})
  else()
    if(ARG_OBJECT)
      add_library(${name} OBJECT ${ARG_SOURCES} ${ARG_PRIVATE_HEADERS})
    else()
      add_library(${name} STATIC ${ARG_SOURCES} ${ARG_PRIVATE_HEADERS})
    endif()
    _korvo_compiled_library(${name} "${ARG_DEPENDS}")
  endif()
  set_target_properties(${name} PROPERTIES
    KORVO_LIBRARY TRUE KORVO_PRIVATE_HEADERS "${_private}" EXPORT_NAME ${_export_name})
  add_library(KorvoSdk::${_export_name} ALIAS ${name})
  _korvo_install_sdk_library(${name} "${ARG_SOURCES}" "${ARG_PRIVATE_HEADERS}")
  if(NOT ARG_INTERFACE)
    _korvo_add_sanitized_twin(${name} ${_export_name} "${ARG_OBJECT}" "${ARG_SOURCES};${ARG_PRIVATE_HEADERS}" "${ARG_DEPENDS}")
  endif()
endfunction()

# The SDK's libraries once more, built with AddressSanitizer and
# UndefinedBehaviorSanitizer and installed beside the plain ones as
# KorvoSdk::<name>_sanitized, for korvo_add_plugin(... SANITIZE): a plug-in
# built with the sanitizers but linked to uninstrumented SDK code would miss
# misuse of the memory the SDK hands it (the arena poisons what it takes back
# only when it is compiled with AddressSanitizer). Built on demand, by the
# target korvo_sdk_sanitized, and installed when they were built: the
# package then has them (KorvoSdkConfig.cmake looks).
add_custom_target(korvo_sdk_sanitized)
set(KORVO_SANITIZER_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
function(_korvo_add_sanitized_twin name export_name object sources depends)
  file(RELATIVE_PATH _folder "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  if(NOT KORVO_SANITIZED_SDK OR NOT _folder MATCHES "^sdk/")
    return()
  endif()
  set(_twin ${name}_sanitized)
  if(object)
    add_library(${_twin} OBJECT EXCLUDE_FROM_ALL ${sources})
  else()
    add_library(${_twin} STATIC EXCLUDE_FROM_ALL ${sources})
  endif()
  # The twin of each library it links, where there is one.
  set(_links "")
  foreach(_depend IN LISTS depends)
    if(TARGET ${_depend}_sanitized)
      list(APPEND _links ${_depend}_sanitized)
    else()
      list(APPEND _links ${_depend})
    endif()
  endforeach()
  _korvo_compiled_library(${_twin} "${_links}")
  # Lines in the reports of the SDK's own frames too.
  target_compile_options(${_twin} PRIVATE ${KORVO_SANITIZER_FLAGS} -g)
  target_link_options(${_twin} PUBLIC -fsanitize=address,undefined)
  # Same sources and links as the library it twins, whose objects the layer
  # check already reads.
  set_target_properties(${_twin} PROPERTIES EXPORT_NAME ${export_name}_sanitized KORVO_TWIN_OF ${name})
  add_library(KorvoSdk::${export_name}_sanitized ALIAS ${_twin})
  add_dependencies(korvo_sdk_sanitized ${_twin})
  install(TARGETS ${_twin} EXPORT KorvoSdkSanitizedTargets
    ARCHIVE DESTINATION lib COMPONENT sdk OPTIONAL
    OBJECTS DESTINATION lib/korvo-objects COMPONENT sdk OPTIONAL)
endfunction()

# The SDK's libraries and public headers go into the installed package
# (cmake/KorvoInstall.cmake writes its configuration). Headers keep their
# path below the tree ("sdk/host/plugin_core.h") under include/korvo.
set(KORVO_INSTALL_INCLUDEDIR include/korvo)
function(_korvo_install_sdk_library name sources private_headers)
  file(RELATIVE_PATH _folder "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  if(NOT _folder MATCHES "^sdk/")
    return()
  endif()
  set(_headers "")
  foreach(_source IN LISTS sources)
    if(_source MATCHES "\\.h$" AND NOT _source IN_LIST private_headers)
      list(APPEND _headers "${_source}")
    endif()
  endforeach()
  install(FILES ${_headers} DESTINATION ${KORVO_INSTALL_INCLUDEDIR}/${_folder} COMPONENT sdk)
  # The API reference (make docs) covers exactly the installed headers.
  foreach(_header IN LISTS _headers)
    set_property(GLOBAL APPEND PROPERTY KORVO_PUBLIC_HEADERS "${CMAKE_CURRENT_SOURCE_DIR}/${_header}")
  endforeach()
  install(TARGETS ${name} EXPORT KorvoSdkTargets
    ARCHIVE DESTINATION lib COMPONENT sdk
    OBJECTS DESTINATION lib/korvo-objects COMPONENT sdk)
endfunction()

# korvo_add_test(<name> SOURCES ... [DEPENDS ...] [CONCURRENCY]): one test
# executable registered with CTest. CONCURRENCY marks tests that also run
# under ThreadSanitizer; a build with KORVO_CONCURRENCY_TESTS_ONLY builds
# just those.
add_custom_target(korvo_tests)
function(korvo_add_test name)
  cmake_parse_arguments(ARG "CONCURRENCY" "TIMEOUT" "SOURCES;DEPENDS;LABELS" ${ARGN})
  if(KORVO_CONCURRENCY_TESTS_ONLY AND NOT ARG_CONCURRENCY)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  if(CMAKE_CROSSCOMPILING)
    # A cross build's tests run only where the build machine can execute
    # them (scripts/test-windows): built by korvo_tests, not by default.
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
    add_dependencies(korvo_tests ${name})
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} korvo_test_support korvo_new_delete)
  korvo_target_defaults(${name})
  add_test(NAME ${name} COMMAND ${name})
  set(_labels ${ARG_LABELS})
  if(ARG_CONCURRENCY)
    list(APPEND _labels concurrency)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  set_tests_properties(${name} PROPERTIES
    TIMEOUT ${ARG_TIMEOUT}
    LABELS "${_labels}"
    ENVIRONMENT "KORVO_BENCH_DATA=${KORVO_BENCH_DATA};ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1;TSAN_OPTIONS=halt_on_error=1:allocator_may_return_null=1")
endfunction()
