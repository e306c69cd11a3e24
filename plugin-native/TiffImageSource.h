#pragma once

#include "ImageSource.h"

#include <memory>

// Every page of a TIFF file, in file order, through libtiff. The file is
// opened by the constructor and closed by the destructor.
class TiffImageSource : public ImageSource {
public:
    explicit TiffImageSource(const std::string& path);
    ~TiffImageSource() override;

    // False at once when the file could not be opened.
    bool next() override;
    // Format RgbBottomUp, or NoPicture when the page cannot be read or its
    // size is out of range.
    ImageData getData() override;
    // The file name, " Image #" and the 1-based page number.
    std::string getReportFilename() override;

private:
    struct Handle;
    std::unique_ptr<Handle> tiff;  // holds a null handle when opening failed
    int page = 0;
};
