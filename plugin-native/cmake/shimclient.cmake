# The camera shim client: the engine that runs KiroShim as a child and polls
# it, shared with the second plug-in.
find_package(jsoncpp CONFIG REQUIRED)
find_package(Boost 1.74 REQUIRED COMPONENTS thread)

add_library(svp_shimclient STATIC
  ${CMAKE_CURRENT_LIST_DIR}/../ShimClient.cpp)
target_include_directories(svp_shimclient PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(svp_shimclient
  PUBLIC fbkit childprocess Boost::thread
  PRIVATE JsonCpp::JsonCpp)

