# The installed SDK package: `cmake --install <build> --component sdk
# --prefix <dir>` puts the public headers under include/korvo, the static
# libraries under lib and the package configuration under
# lib/cmake/KorvoSdk, so that a plug-in outside this tree builds with
#
#   find_package(KorvoSdk CONFIG REQUIRED)
#   korvo_add_plugin(my-plugin EXPORT load_my_plugin SOURCES entry.cpp ...)
#
# The package is for the compiler and target it was built with: install the
# native build for native plug-ins and the win32 build for the DLL.
#
# It also carries what an author needs besides the libraries, so that no
# file of this tree is needed to build, run and check a plug-in:
#   bin/plugin-check (plugin-check.exe in the Windows package)
#   bin/plugin-host and share/korvo-sdk/swagger-ui/ (native package only):
#       the development host and Swagger UI's files it serves for /docs
#   lib/cmake/KorvoSdk/toolchain-mingw-i686*.cmake and wine-run (Windows
#       package only): the cross-compiling toolchains for the DLL, and Wine
#       as their emulator
include(CMakePackageConfigHelpers)

set(_korvo_cmake_dir lib/cmake/KorvoSdk)
install(EXPORT KorvoSdkTargets NAMESPACE KorvoSdk:: DESTINATION ${_korvo_cmake_dir} COMPONENT sdk)
if(KORVO_SANITIZED_SDK)
  install(EXPORT KorvoSdkSanitizedTargets NAMESPACE KorvoSdk:: DESTINATION ${_korvo_cmake_dir} COMPONENT sdk)
endif()

# What the libraries need from the system, found again where the package is
# used: the thread library everywhere, libyaml for the readers (the system's
# natively, the static one built for the DLL otherwise).
set(KORVO_PACKAGE_WIN32_LIBYAML "")
if(WIN32)
  install(FILES "${KORVO_LIBYAML_WIN32}/lib/libyaml.a" DESTINATION lib COMPONENT sdk RENAME libkorvo_yaml.a)
  set(KORVO_PACKAGE_WIN32_LIBYAML ON)
endif()

# The tools. The installed plugin-host is the one built to name nothing of
# this tree (host/CMakeLists.txt).
install(TARGETS plugin-check RUNTIME DESTINATION bin COMPONENT sdk)
set(KORVO_PACKAGE_PLUGIN_HOST "")
if(KORVO_INSTALLED_PLUGIN_HOST)
  install(PROGRAMS $<TARGET_FILE:${KORVO_INSTALLED_PLUGIN_HOST}> DESTINATION bin COMPONENT sdk)
  set(KORVO_PACKAGE_PLUGIN_HOST ON)

  # Swagger UI's files, from the npm package install-deps put in the tree:
  # the two the reference's page loads, and the licence and notices that
  # must travel with them.
  set(_korvo_swagger_ui "${PROJECT_SOURCE_DIR}/node_modules/swagger-ui-dist")
  set(_korvo_swagger_ui_files swagger-ui-bundle.js swagger-ui.css
      LICENSE NOTICE swagger-ui-bundle.js.LICENSE.txt)
  set(_korvo_swagger_ui_found TRUE)
  foreach(_file IN LISTS _korvo_swagger_ui_files)
    if(NOT EXISTS "${_korvo_swagger_ui}/${_file}")
      set(_korvo_swagger_ui_found FALSE)
    endif()
  endforeach()
  if(_korvo_swagger_ui_found)
    list(TRANSFORM _korvo_swagger_ui_files PREPEND "${_korvo_swagger_ui}/")
    install(FILES ${_korvo_swagger_ui_files} DESTINATION share/korvo-sdk/swagger-ui COMPONENT sdk)
  elseif(KORVO_DIST)
    message(FATAL_ERROR "Swagger UI's files are not in ${_korvo_swagger_ui}: run scripts/install-deps")
  else()
    message(WARNING "Swagger UI's files are not in ${_korvo_swagger_ui} (scripts/install-deps puts them "
                    "there): the SDK's package will have no /docs in its plugin-host")
  endif()
endif()
if(WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/toolchain-mingw-i686.cmake
                ${PROJECT_SOURCE_DIR}/cmake/toolchain-mingw-i686-clang.cmake
    DESTINATION ${_korvo_cmake_dir} COMPONENT sdk)
  install(PROGRAMS ${PROJECT_SOURCE_DIR}/scripts/wine-run DESTINATION ${_korvo_cmake_dir} COMPONENT sdk)
endif()

get_filename_component(_korvo_cxx_compiler_name "${CMAKE_CXX_COMPILER}" NAME)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/KorvoSdkConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/KorvoSdkConfig.cmake
  INSTALL_DESTINATION ${_korvo_cmake_dir})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/KorvoSdkConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES
    ${CMAKE_CURRENT_BINARY_DIR}/KorvoSdkConfig.cmake
    ${CMAKE_CURRENT_BINARY_DIR}/KorvoSdkConfigVersion.cmake
    ${PROJECT_SOURCE_DIR}/cmake/KorvoPlugin.cmake
    ${PROJECT_SOURCE_DIR}/cmake/KorvoPluginTesting.cmake
    ${PROJECT_SOURCE_DIR}/cmake/KorvoRunEmulated.cmake
    ${PROJECT_SOURCE_DIR}/cmake/korvo_runtime_release.cpp
  DESTINATION ${_korvo_cmake_dir} COMPONENT sdk)
