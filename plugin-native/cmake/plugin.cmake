# The first plug-in: the plug-in object, its factory and settings, the page
# scripting object, the folder and file scanner and the open panel
# (svplugin_core, which tests link), and the library the host loads,
# libSVPlugin.so.
add_library(svplugin_core STATIC
  ${CMAKE_CURRENT_LIST_DIR}/../SVPlugin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../SVPluginFactory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../SVPluginSettings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../SVPluginAPI.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../DirectoryScannerAPI.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../Mac/DialogManagerMac.cpp)
target_include_directories(svplugin_core PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
# Each has log helpers of its own (info, warn) under the same names.
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/../SVPlugin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../SVPluginAPI.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../DirectoryScannerAPI.cpp
  PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
target_link_libraries(svplugin_core
  PUBLIC fbkit svp_camera svp_imagefiles svp_typer handshake ConfigManager recognition)

add_library(SVPlugin SHARED)
target_link_libraries(SVPlugin PRIVATE svplugin_core fbkit_module)
# At the build root, where the camera shim's bundle folder is: the plug-in
# looks for KiroShim.app beside its own library.
set_target_properties(SVPlugin PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
# Only the module table leaves the library; the kit and everything else stay
# inside, so the host's own copy of the kit never mixes with it.
target_link_options(SVPlugin PRIVATE -Wl,--exclude-libs,ALL -Wl,--no-undefined)
