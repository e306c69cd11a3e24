// Pictures for the camera emulators: baseline JPEGs with 4:2:2 sampling (the
// first-generation cameras' own), and the scan data such a camera sends.
#ifndef SIMCAMS_SIMJPEG_H
#define SIMCAMS_SIMJPEG_H

#include "simcams/SimCameras.h"

namespace simcam {

// rgb: width x height pixels of 3 bytes, top row first. cameraTables: the
// quantisation tables the one-pair cameras use (so their scan data decodes
// right under the header the library puts in front); else libjpeg's at
// quality. Empty on failure.
Bytes encodeJpeg422(const uint8_t* rgb, int width, int height, int quality, bool cameraTables);
// A light picture with dark blocks and some grain, for tests that need any picture.
Bytes testJpeg(int width, int height, bool cameraTables);
// testJpeg pictures growing in steps of 256 columns (4:3) until the JPEG
// holds at least bytes; for benchmarks that need a picture of a given size.
Bytes testJpegOfAtLeast(size_t bytes, bool cameraTables);
// The bytes from the first start-of-scan marker (FF DA) to the end: what a
// one-pair camera sends. Empty without one.
Bytes scanData(const Bytes& jpeg);

}  // namespace simcam

#endif
