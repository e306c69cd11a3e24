// Further filters and measurements on grey images, beside the preprocessing
// ones. Inputs stay unchanged; each filter returns a new Image of the first
// input's size (unless said otherwise) that the caller owns. Outside samples
// count 0 in a maximum, a weighted sum or a comparison and 255 in a minimum.
// Some write diagnostic lines to standard output.
#pragma once

namespace SVIPTypes {

class Image;

// Max / min over offsets -9, -6, -3, 0, 3, 6, 9 along one axis.
Image* dilateH369Filter(const Image* image);
Image* dilateV369Filter(const Image* image);
Image* erodeH369Filter(const Image* image);
Image* erodeV369Filter(const Image* image);
// Max / min over offsets -2 .. 2 along one axis.
Image* dilateH12Filter(const Image* image);
Image* dilateV12Filter(const Image* image);
Image* erodeH12Filter(const Image* image);
Image* erodeV12Filter(const Image* image);
// Eleven-tap smoothing along a row / column, divisor 282 everywhere.
Image* blurHFilter(const Image* image);
Image* blurVFilter(const Image* image);
Image* sharpenFilter(const Image* image);
// Maximum of each s x s cell; w / s x h / s.
Image* scaleDownMaxFilter(const Image* image, int s);

Image* normImage(const Image* image, const Image* reference);
Image* splitter(const Image* image);
// ink and paper are half the size of image.
Image* hdomeFGFilter(const Image* image, const Image* ink, const Image* paper);
Image* clipFGFilter(const Image* image, const Image* background);
long measureSharpness(const Image* image);  // always 0; prints its histogram
// Null after a kernel whose sum is 0.
Image* DoGFilter(const Image* image, float s1, float s2, float k);
Image* localOtsuNorm(const Image* image);
int otsuFunction(const int* histogram, int bins, int i);

}  // namespace SVIPTypes
