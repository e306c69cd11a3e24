// Camera emulators for the simulated USB host, one per protocol shape: the
// first generation on one pipe pair (W5j family, scan data without a JPEG
// header), the first generation on two pairs (W5qx, complete JPEGs), and the
// second generation (W83: first-generation pictures and controls, chunked
// pictures, streams, uploads, queries, settings, clock). Each answers at once
// and can be made to send hostile replies of a chosen shape.
//
// Threads: the simulated host calls a model under its device's lock; the
// setters are for the test's thread before or between exchanges.
#ifndef SIMCAMS_SIMCAMERAS_H
#define SIMCAMS_SIMCAMERAS_H

#include <usb/SimUsbHost.h>

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace simcam {

using Bytes = std::vector<uint8_t>;

// Product ids (low halves of the device ids) of the emulated models.
constexpr uint16_t kW5jProduct = 0x000E;
constexpr uint16_t kW5qxProduct = 0x0015;
constexpr uint16_t kW83Product = 0x001D;

// Malformed answers a camera can be made to give.
enum class Hostile {
    None,
    // first-generation pictures
    TotalHuge,            // the reply announces 4 GiB - 1
    BlockType,            // a block type other than 2
    BlockLengthZero,
    BlockLengthNegative,
    BlockHeaderShort,     // the first transfer holds 4 bytes
    BlockPastEnd,         // a transfer brings more than its block's length
    BlockPastTotal,       // the blocks announce more than the reply's total
    // second-generation pictures
    ChunkCommand,         // a chunk whose command is not 0
    ChunkLengthZero,
    ChunkEmptyNotLast,    // chunks without data that never end the picture
    ChunkPastEnd,
    ChunkHeaderShort,
    ChunkTotalHuge,
    // streams
    FrameCommand,
    FrameHeaderShort,
    FrameHuge,            // a frame announcing nearly 2 GiB
    FramesNeverStop,      // frames keep coming after the stop request
    // uploads
    UploadNeverFinishes   // every status poll reports work in progress
};

// One packet the host wrote.
struct Written {
    uint8_t endpoint = 0;
    Bytes bytes;
};

// Little-endian helpers for building and reading packets.
uint32_t le32(const uint8_t* bytes);
uint16_t le16(const uint8_t* bytes);
void putLe32(Bytes& out, size_t offset, uint32_t value);
void putLe16(Bytes& out, size_t offset, uint16_t value);

// A first-generation packet: command at 8, param0..4 at 12..28, length 24.
Bytes v1Packet(uint16_t command, uint32_t p0 = 0, uint32_t p1 = 0, uint32_t p2 = 0, uint32_t p3 = 0,
               uint32_t p4 = 0);
// A second-generation 32-byte reply: flags, command, count 24, params.
Bytes v2Reply(uint8_t flags, uint16_t command, const std::vector<uint32_t>& params = {});

class CameraModel : public usb::SimDeviceModel {
public:
    usb::SimAnswer onWrite(uint8_t endpoint, const uint8_t* data, size_t length) final;
    usb::SimAnswer onRead(uint8_t endpoint, uint8_t* buffer, size_t capacity) final;
    void onReset() override;

    void setHostile(Hostile hostile) { m_hostile = hostile; }
    // Every packet written so far, oldest first.
    const std::vector<Written>& written() const { return m_written; }
    void clearWritten() { m_written.clear(); }
    // The camera's own picture: a complete JPEG.
    void setJpeg(Bytes jpeg) { m_jpeg = std::move(jpeg); }
    const Bytes& jpeg() const { return m_jpeg; }
    // Bytes of one USB transfer the camera sends at most (a bigger block or
    // chunk arrives over several transfers).
    void setTransferSize(size_t bytes) { m_transferSize = bytes ? bytes : 1; }
    // Replies still waiting on an endpoint.
    size_t pending(uint8_t endpoint) const;
    // Queues bytes the camera sends on an IN endpoint in one transfer.
    void queue(uint8_t endpoint, Bytes answer) { sendWhole(endpoint, std::move(answer)); }

protected:
    virtual void onPacket(uint8_t endpoint, const Bytes& packet) = 0;
    // A read with nothing queued: queue something (a frame, a poll answer)
    // or leave it empty for a zero-length answer.
    virtual void onIdleRead(uint8_t endpoint) { (void)endpoint; }
    // Queues one answer, split into transfers of at most the transfer size.
    void send(uint8_t endpoint, const Bytes& answer);
    // Queues one answer as a single transfer, however long.
    void sendWhole(uint8_t endpoint, Bytes answer);
    // The first-generation picture reply and its blocks.
    void sendV1Picture(uint8_t endpoint, const Bytes& picture, uint32_t width, uint32_t height);
    void answerV1(uint8_t endpoint, const Bytes& packet);

    Hostile m_hostile = Hostile::None;
    Bytes m_jpeg;
    size_t m_transferSize = 65536;
    size_t m_blockSize = 65536 - 8;
    std::string m_modelName = "EMULATED";
    std::map<uint8_t, std::deque<Bytes>> m_pending;
    std::vector<Written> m_written;

public:
    // Data bytes of one first-generation picture block.
    void setBlockSize(size_t bytes) { m_blockSize = bytes ? bytes : 1; }
    void setModelName(std::string name) { m_modelName = std::move(name); }
    // The picture reply announces no picture: total 0 and these fields.
    void setNoPicture(bool none, uint16_t command = 0, uint32_t param1 = 0)
    {
        m_noPicture = none;
        m_noPictureCommand = command;
        m_noPictureParam1 = param1;
    }
    // Sizes the picture reply reports (first generation).
    void setReportedSize(uint32_t width, uint32_t height)
    {
        m_reportedWidth = width;
        m_reportedHeight = height;
    }

protected:
    bool m_noPicture = false;
    uint16_t m_noPictureCommand = 0;
    uint32_t m_noPictureParam1 = 0;
    uint32_t m_reportedWidth = 0;
    uint32_t m_reportedHeight = 0;
};

// First generation. One pair: everything on 0x01/0x81, pictures are the
// scan data of the JPEG (from its SOS on). Two pairs: pictures on 0x02/0x82,
// complete JPEGs.
class FirstGenCamera : public CameraModel {
public:
    explicit FirstGenCamera(bool twoPairs);

    usb::SimDeviceSpec spec(uint16_t productId) const;

protected:
    void onPacket(uint8_t endpoint, const Bytes& packet) override;

private:
    bool m_twoPairs;
};

// The second generation, on two pairs.
class W83Camera : public CameraModel {
public:
    W83Camera();

    static usb::SimDeviceSpec spec();

    // Data bytes of one chunk of a second-generation picture.
    void setChunkSize(size_t bytes) { m_chunkSize = bytes ? bytes : 1; }
    // Frames still sent after the stop request, before its reply.
    void setFramesAfterStop(int frames) { m_framesAfterStop = frames; }
    // Status polls that report work in progress before the upload is done.
    void setPollsBeforeDone(int polls) { m_pollsBeforeDone = polls; }
    void setTransferId(uint32_t id) { m_transferId = id; }

    bool streaming() const { return m_streaming; }
    // What the uploads brought: the image announcement's parameter bytes and
    // the chunks' data, with their flags.
    const Bytes& imageInfo() const { return m_imageInfo; }
    const std::vector<Bytes>& chunks() const { return m_chunks; }
    const std::vector<uint8_t>& chunkFlags() const { return m_chunkFlags; }
    // The clock, model name and product code as last set.
    uint32_t clockSeconds() const { return m_clockSeconds; }
    const Bytes& modelNameSet() const { return m_modelNameSet; }
    const Bytes& productCodeSet() const { return m_productCodeSet; }
    // The value a setting command stored, by its status query's code.
    uint32_t setting(uint16_t statusCommand) const;

protected:
    void onPacket(uint8_t endpoint, const Bytes& packet) override;
    void onIdleRead(uint8_t endpoint) override;

private:
    void onV2(uint8_t endpoint, const Bytes& packet);
    void sendChunk();
    void sendFrame();
    uint8_t inFor(uint8_t outEndpoint) const { return uint8_t(outEndpoint | 0x80); }

    size_t m_chunkSize = 100000;
    uint32_t m_transferId = 0x5A17;
    size_t m_pictureSent = 0;
    bool m_picturePending = false;
    bool m_streaming = false;
    int m_framesAfterStop = 0;
    int m_pollsBeforeDone = 1;
    int m_polls = 0;
    bool m_uploading = false;
    Bytes m_imageInfo;
    std::vector<Bytes> m_chunks;
    std::vector<uint8_t> m_chunkFlags;
    uint32_t m_clockSeconds = 0;
    Bytes m_modelNameSet;
    Bytes m_productCodeSet;
    std::map<uint16_t, uint32_t> m_settings;
};

}  // namespace simcam

#endif
