# The camera pipeline: the camera controllers with their frame hand-off, the
# multiplexer, the frame processor and the capture-framework camera.
find_package(Boost 1.74 REQUIRED COMPONENTS thread)

add_library(svp_camera STATIC
  ${CMAKE_CURRENT_LIST_DIR}/../ProcessorClock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../LogTimer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../ImageHandler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../CameraController.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../CameraControllerMulti.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../Mac/CameraMultiplexorMac.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../Mac/CameraControllerMac.cpp)
target_include_directories(svp_camera PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(svp_camera
  PUBLIC fbkit recognition svp_imagefiles capture imageio Boost::boost Boost::thread)
# The per-pixel loops of the frame road (flip, preview, sampling) gain from
# the vectoriser's full cost model.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/../ImageHandler.cpp PROPERTIES COMPILE_OPTIONS "-O3")
