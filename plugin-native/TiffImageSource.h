#pragma once

#include "ImageSource.h"

#include <memory>

// Every page of a TIFF file, in file order, through libtiff. The file is
// opened by the constructor and closed by the destructor.
//
// A damaged file still counts, so the page hears of every sheet it misses:
// a file that cannot be opened (its first page unreadable included) yields
// one picture without data under the file name; a page whose directory
// cannot be read after good pages yields one picture without data under
// its page name, and the walk ends there.
class TiffImageSource : public ImageSource {
public:
    explicit TiffImageSource(const std::string& path);
    ~TiffImageSource() override;

    bool next() override;
    // Format RgbBottomUp, or NoPicture when the page cannot be read or its
    // size is out of range.
    ImageData getData() override;
    // The file name, " Image #" and the 1-based page number; the file name
    // alone when the file could not be opened.
    std::string getReportFilename() override;

private:
    struct Handle;
    std::unique_ptr<Handle> tiff;  // holds a null handle when opening failed
    int page = 0;
    bool broken = false;  // the current page's directory could not be read
};
