# The first plug-in: the plug-in object, its factory and settings, the page
# scripting object and the open panel (svplugin_core, which tests link), and
# the library the host loads, libSVPlugin.so.
add_library(svplugin_core STATIC
  ${CMAKE_CURRENT_LIST_DIR}/../SVPlugin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../SVPluginFactory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../SVPluginSettings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../SVPluginAPI.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../Mac/DialogManagerMac.cpp)
target_include_directories(svplugin_core PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
# Boost.Thread's timed waits (the typer's) need Boost.Chrono after them.
find_package(Boost 1.74 REQUIRED COMPONENTS chrono)
target_link_libraries(svplugin_core
  PUBLIC fbkit svp_camera svp_imagefiles svp_typer handshake ConfigManager recognition Boost::chrono)

add_library(SVPlugin SHARED)
target_link_libraries(SVPlugin PRIVATE svplugin_core fbkit_module)
# Only the module table leaves the library; the kit and everything else stay
# inside, so the host's own copy of the kit never mixes with it.
target_link_options(SVPlugin PRIVATE -Wl,--exclude-libs,ALL -Wl,--no-undefined)
