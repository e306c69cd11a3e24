# The page handshake: IBAA generator, challenge and response, and the shared
# handshake constants. The second plug-in links the same library.
add_library(handshake STATIC
  ${CMAKE_CURRENT_LIST_DIR}/../ibaa.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../HandshakeSettings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../Handshake.cpp)
target_include_directories(handshake PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(handshake PUBLIC fbkit)
