# The score typer: hot keys, typing threads, the key map and keystrokes.
# The second plug-in links the same library.
find_package(Boost 1.74 REQUIRED COMPONENTS thread chrono)

add_library(svp_typer STATIC
  ${CMAKE_CURRENT_LIST_DIR}/../Typer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../KeyMapHolder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../GBStrTypeScore.cpp)
target_include_directories(svp_typer PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
# The typing threads' timed waits need Boost.Chrono (a plug-in library is
# linked with no undefined symbols).
target_link_libraries(svp_typer PUBLIC keys fbkit Boost::thread Boost::chrono)
