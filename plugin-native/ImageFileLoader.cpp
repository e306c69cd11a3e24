#include "ImageFileLoader.h"

#include "Mac/ImageFileLoaderMac.h"

ImageFileLoader* ImageFileLoader::get() {
    // Deliberately never deleted: callers on other threads may still use it
    // while static objects are destroyed at exit.
    static ImageFileLoader* const instance = new ImageFileLoaderMac();
    return instance;
}
