# The camera shim client: the engine that runs KiroShim as a child and polls
# it (shared with the second plug-in), and the first plug-in's controller
# over it.
find_package(jsoncpp CONFIG REQUIRED)
find_package(Boost 1.74 REQUIRED COMPONENTS thread)

add_library(svp_shimclient STATIC
  ${CMAKE_CURRENT_LIST_DIR}/../ShimClient.cpp)
target_include_directories(svp_shimclient PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(svp_shimclient
  PUBLIC fbkit childprocess Boost::thread
  PRIVATE JsonCpp::JsonCpp ${CMAKE_DL_LIBS})

# The first plug-in's controller joins the camera pipeline, whose multiplexer
# creates it (camera.cmake comes first in the fragments' order).
target_sources(svp_camera PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../Mac/KiroControllerMac.cpp)
target_link_libraries(svp_camera PUBLIC svp_shimclient)
