# Image files and codecs, and the preview drawer.
find_package(Boost 1.74 REQUIRED)
find_package(TIFF REQUIRED)

add_library(svp_imagefiles STATIC
  ${CMAKE_CURRENT_LIST_DIR}/../ImageSource.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../TiffImageSource.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../ImageFileLoader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../BitBlitter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../Mac/ImageFileLoaderMac.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../Mac/BitBlitterMac.cpp)
target_include_directories(svp_imagefiles PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(svp_imagefiles
  PUBLIC fbkit imageio Boost::boost
  PRIVATE TIFF::TIFF)
