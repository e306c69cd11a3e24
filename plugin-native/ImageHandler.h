#pragma once
// The frame processor: turns one camera frame or one image-file page into
//  - a grey analysis image of bounded size, read by the recogniser at a pace
//    that slows down while no sheet is in view;
//  - a colour preview (R, G, B, 0) for the preview drawer and, as a JPEG in
//    base64, for the page;
//  - debug and save files, when their folders are set.
//
// Threads: frames arrive on a camera controller's frame worker (holding the
// controller's shutdown lock) or on a scanner thread (each with a handler of
// its own); two workers can be inside one handler during a camera switch.
// The page's getters and inhibitProcessing run on the plug-in thread.
// Locks: analysisMutex covers the analysis image and the whole reading (so
// the recogniser's last result too); previewMutex covers the preview. The two
// are never held together, and neither is held while the preview drawer or
// the redraw target is called. redrawMutex is taken with neither held.
// fileMutex and timerMutex are innermost: nothing is taken under them.
// All times are processor-clock ticks (ProcessorClock.h).
//
// Held by shared pointer (ImageHandlerPtr).

#include <boost/shared_array.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "LogTimer.h"
#include "ProcessorClock.h"

class BitBlitter;
class RedrawTarget;
class SVIP;

// What the frame processor asks of the recogniser. SvipRecogniser serves it
// with a real SVIP; tests plug in fakes. Called under analysisMutex only.
class ImageRecogniser {
public:
    virtual ~ImageRecogniser() = default;
    // pixels: width x height grey samples, stride width. The result text
    // ("" when nothing was found); the recogniser keeps it as its last result.
    virtual std::string readImage(int width, int height, const unsigned char* pixels, bool debugImages,
                                  bool meta, bool higherRes) = 0;
    virtual std::string readImageV1(int width, int height, const unsigned char* pixels, bool debugImages) = 0;
    // Grey samples of the named debug image of the last reading, or null.
    // Valid until the next reading.
    virtual const unsigned char* getDebugImageBuf(const std::string& name, int& width, int& height) = 0;
};

class SvipRecogniser : public ImageRecogniser {
public:
    explicit SvipRecogniser(const boost::shared_ptr<SVIP>& svip) : svip(svip) {}
    std::string readImage(int width, int height, const unsigned char* pixels, bool debugImages, bool meta,
                          bool higherRes) override;
    std::string readImageV1(int width, int height, const unsigned char* pixels, bool debugImages) override;
    const unsigned char* getDebugImageBuf(const std::string& name, int& width, int& height) override;

private:
    boost::shared_ptr<SVIP> svip;
};

class ImageHandler {
public:
    // The analysis image never holds more than this many pixels.
    static constexpr std::size_t highResPixels = 1920000;

    // target: the size the analysis image is fitted to (800 x 600 for the
    // camera). redrawTarget may be null; see setRedrawTarget.
    ImageHandler(const boost::shared_ptr<SVIP>& svip, int targetWidth, int targetHeight,
                 RedrawTarget* redrawTarget = nullptr);
    ImageHandler(const boost::shared_ptr<ImageRecogniser>& recogniser, int targetWidth, int targetHeight,
                 RedrawTarget* redrawTarget = nullptr);
    ~ImageHandler();
    ImageHandler(const ImageHandler&) = delete;
    ImageHandler& operator=(const ImageHandler&) = delete;

    // One colour frame, 3 bytes a pixel (R, G, B) or 4 (R, G, B, ignored).
    // data stays the caller's and is only read. Cameras pass bottomUp false,
    // fourBytes true, blur false; the folder scanner blur true.
    // Exceptions: only allocation failures.
    void processImageRGB24(uint8_t* data, int width, int height, bool flip, bool bottomUp, bool fourBytes,
                           bool blur, bool highRes);
    // The same for a frame the caller hands over: it is not used by the
    // caller again, and the handler may write it. An upright 4-byte frame
    // then becomes the preview itself (fourth bytes set to 0).
    void processOwnedImageRGB24(const boost::shared_array<uint8_t>& frame, int width, int height, bool flip,
                                bool bottomUp, bool fourBytes, bool blur, bool highRes);
    // One YUYV frame (Y0 U Y1 V for each pair of pixels).
    void processImage(uint8_t* data, int width, int height, bool flip, bool highRes);

    // The analysis scale for a frame: never above 1, at most target pixels
    // (highResPixels in high-resolution mode).
    float calculateRatio(int width, int height, bool highRes) const;
    // Resizes the analysis image (zero-filled) when the size differs. Takes
    // analysisMutex.
    void initBuffers(int width, int height);

    // No reading for ms of processor time from now (negative: 0; at most a day).
    void inhibitProcessing(int ms);
    bool isProcessingInhibited() const;

    // Base64 of the processing image blob (u32 width, u32 height, grey bytes,
    // little-endian, top row first); width and height receive the size. With
    // a save folder set, the blob is also written there as ".svi".
    std::string getBase64ProcessingImage(unsigned& width, unsigned& height);
    // Base64 of the preview as JPEG ("" when there is no preview). With a save
    // folder set, the JPEG is also written there as ".jpg".
    std::string getBase64PreviewImage();

    // The lock under which the recogniser's last result is written: the
    // page's scan getter holds it while it copies that result.
    std::mutex& getAnalysisMutex() { return analysisMutex; }

    // The redraw target is not owned. Its owner sets null before it goes away;
    // that call waits for a forceRedraw in progress. From any thread.
    void setRedrawTarget(RedrawTarget* target);
    // Asks the redraw target, if any, to redraw.
    void forceRedraw();
    // The preview drawer; frames reach it while it exists.
    void setPreviewSink(const boost::weak_ptr<BitBlitter>& sink);
    // Read with readImage (the element array with meta) instead of readImageV1.
    void setUseV2(bool v2) { useV2 = v2; }
    // Folders for the save files and the temporary debug files; "" turns
    // them off (as at construction). Set before frames flow.
    void setSaveFolder(const std::string& folder);
    void setDebugFolder(const std::string& folder);

    // The debug image shown in place of the frame, and kept by every reading;
    // "" for none. Shared by all handlers of the process.
    static void setDebugImageName(const std::string& name);
    static std::string getDebugImageName();

    // The debug and save files. File errors are ignored: no file, no message.
    void writeTempDebugFile(int32_t width, int32_t height, const uint8_t* pixels);
    void deleteTempDebugFile();
    void writeBuffer(const char* data, std::size_t length, const std::string& extension);

private:
    // Computes the analysis size, resizes the buffer and says whether this
    // frame is to be read (size not empty, not throttled).
    bool analysisWanted(int width, int height, bool highRes, int& sampleWidth, int& sampleHeight);
    bool throttled(ProcessorClock::Ticks now) const;
    // Both RGB24 entries; owned is the frame's array when handed over.
    void processRGB24(uint8_t* data, const boost::shared_array<uint8_t>* owned, int width, int height, bool flip,
                      bool bottomUp, bool fourBytes, bool blur, bool highRes);
    // Under analysisMutex.
    void resizeAnalysis(int width, int height);
    // Builds the analysis image and reads it. fillRow(dst, columns, count,
    // sourceRow) writes the grey values of count source columns of one
    // source row; both are inside the frame.
    template <typename FillRow>
    void analyse(const FillRow& fillRow, int width, int height, int sampleWidth, int sampleHeight, bool bottomUp,
                 bool highRes, bool yuyv);
    // With a debug image name set: shows that debug image (nothing, 0 x 0,
    // when the name names none) and answers true.
    bool debugPreview(bool infoLog);
    void publishPreview(const boost::shared_array<uint8_t>& preview, int width, int height);
    void finishFrame();
    void pingTimer(LogTimer& timer);
    std::string saveFolder();
    std::string debugFolder();

    boost::shared_ptr<ImageRecogniser> recogniser;
    std::atomic<bool> useV2{false};
    const int targetWidth;
    const int targetHeight;

    std::mutex analysisMutex;
    int analysisWidth = 0;                      // guarded by analysisMutex
    int analysisHeight = 0;                     // guarded by analysisMutex
    boost::shared_array<uint8_t> analysisImage;  // guarded by analysisMutex

    std::mutex previewMutex;
    int previewWidth = 0;                       // guarded by previewMutex
    int previewHeight = 0;                      // guarded by previewMutex
    boost::shared_array<uint8_t> previewImage;  // guarded by previewMutex; never written once published

    std::atomic<ProcessorClock::Ticks> inhibitUntil{0};
    std::atomic<ProcessorClock::Ticks> lastFound;
    std::atomic<ProcessorClock::Ticks> lastAnalysis;

    std::mutex redrawMutex;
    RedrawTarget* redrawTarget;  // guarded by redrawMutex

    std::mutex sinkMutex;
    boost::weak_ptr<BitBlitter> previewSink;  // guarded by sinkMutex

    std::mutex fileMutex;
    std::string savePath;                  // guarded by fileMutex; "" = off
    std::string debugPath;                 // guarded by fileMutex; "" = off
    std::string tempDebugFile;             // guarded by fileMutex
    std::uint64_t debugFileCount = 0;      // guarded by fileMutex
    std::uint64_t saveFileCount = 0;       // guarded by fileMutex

    std::mutex timerMutex;
    LogTimer drawTimer;  // guarded by timerMutex
    LogTimer readTimer;  // guarded by timerMutex
};

typedef boost::shared_ptr<ImageHandler> ImageHandlerPtr;

// Grey value (b0 + b1 + b2) / 3 of the pixel at (x, y), both clamped to the
// image; pixels are bytesPerPixel apart, rows width pixels apart.
uint8_t getGreyscale(const uint8_t* data, int x, int y, int width, int height, int bytesPerPixel);
// The integer mean of the grey values of (x, y) and its four neighbours, each
// clamped to the image.
uint8_t getBlurredPixel(const uint8_t* data, int x, int y, int width, int height, int bytesPerPixel);
