/*
 * Emulates the cameras behind the simulated USB host: each write is logged and handed to the
 * model's onPacket, which queues replies per IN endpoint, and each read drains those queues,
 * giving onIdleRead a chance to queue more when one is empty. CameraModel holds the shared parts:
 * the queues, the first-generation picture reply with its blocks, and the plain first-generation
 * answers. FirstGenCamera and W83Camera pick a picture format and route commands, and W83Camera
 * keeps chunked pictures, streams, uploads and settings alive between packets. The chosen Hostile
 * value bends one field or length of a picture, chunk or frame as it is built.
 */
#include "simcams/SimCameras.h"

#include "simcams/SimJpeg.h"

#include <algorithm>

namespace simcam {

namespace {

// V1 codes are read at byte 8 of a first-generation packet, V2 codes at byte 2 of a
// second-generation one.
constexpr uint16_t kPictureV1 = 0x808E;
constexpr uint16_t kModelNameV1 = 0x8B10;
constexpr uint16_t kModelVerV1 = 0x8B11;
constexpr uint16_t kPictureV2 = 0x4A08;
constexpr uint16_t kUpImgFileV2 = 0x4A09;
constexpr uint16_t kStartStreamV2 = 0x4A0A;
constexpr uint16_t kStopStreamV2 = 0x4A0B;
constexpr uint16_t kSysTimeV2 = 0x4C00;
constexpr uint16_t kModelNameSetV2 = 0x4C03;
constexpr uint16_t kProductCodeSetV2 = 0x4C04;
constexpr uint16_t kUpFwFileV2 = 0x4C05;
constexpr uint16_t kSpeakerSetV2 = 0x4345;
constexpr uint16_t kSpeakerStatusV2 = 0x4347;

// Bits of a second-generation packet's byte 0: kFlagCommand marks the packet as second generation
// (isV2), kFlagData marks a data request or upload chunk rather than the opening command,
// kFlagLast marks the final picture chunk.
constexpr uint8_t kFlagCommand = 0x10;
constexpr uint8_t kFlagData = 0x08;
constexpr uint8_t kFlagLast = 0x04;

// Text in a reply's bytes from offset on, at most room bytes, zero-padded.
void putText(Bytes& out, size_t offset, const std::string& text, size_t room)
{
    // Stops at whichever ends first: room, the text or the reply; the bytes after the text keep
    // the reply's zeros, and a text longer than room is cut with no terminator.
    for (size_t i = 0; i < room && i < text.size() && offset + i < out.size(); ++i)
        out[offset + i] = uint8_t(text[i]);
}

// Only byte 0 is looked at; an empty packet, or one whose first byte lacks the command bit, is
// handled as first generation.
bool isV2(const Bytes& packet)
{
    return !packet.empty() && (packet[0] & kFlagCommand) != 0;
}

}

// The caller must make sure four bytes are there; 01 02 00 00 gives 0x201, which is 513.
uint32_t le32(const uint8_t* bytes)
{
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

uint16_t le16(const uint8_t* bytes)
{
    // The shift happens in int before the cut to 16 bits, so FF 01 gives 0x01FF.
    return uint16_t(bytes[0] | bytes[1] << 8);
}

void putLe32(Bytes& out, size_t offset, uint32_t value)
{
    // No bounds check: offset + 4 must lie within out; 0x11223344 at offset 4 becomes 44 33 22 11.
    for (int i = 0; i < 4; ++i)
        out[offset + size_t(i)] = uint8_t(value >> (8 * i));
}

void putLe16(Bytes& out, size_t offset, uint16_t value)
{
    out[offset] = uint8_t(value);
    out[offset + 1] = uint8_t(value >> 8);
}

// 32 bytes: the value 24 at offset 4 matches the 24 bytes from offset 8 to the end, the command
// sits at 8, and the five parameters sit at 12, 16, 20, 24 and 28; bytes 0..3 and 10..11 stay
// zero.
Bytes v1Packet(uint16_t command, uint32_t p0, uint32_t p1, uint32_t p2, uint32_t p3, uint32_t p4)
{
    Bytes packet(32, 0);
    putLe32(packet, 4, 24);
    putLe16(packet, 8, command);
    const uint32_t params[] = {p0, p1, p2, p3, p4};
    for (int i = 0; i < 5; ++i)
        putLe32(packet, 12 + 4 * size_t(i), params[i]);
    return packet;
}

Bytes v2Reply(uint8_t flags, uint16_t command, const std::vector<uint32_t>& params)
{
    Bytes packet(32, 0);
    packet[0] = flags;
    putLe16(packet, 2, command);
    putLe32(packet, 4, 24);
    // More than six params are dropped; any missing params stay zero.
    for (size_t i = 0; i < params.size() && i < 6; ++i)
        putLe32(packet, 8 + 4 * i, params[i]);
    return packet;
}

usb::SimAnswer CameraModel::onWrite(uint8_t endpoint, const uint8_t* data, size_t length)
{
    // Every write is logged before it is handled, so written() also shows packets the model
    // ignores; the whole length is always reported as taken.
    Bytes packet(data, data + length);
    m_written.push_back({endpoint, packet});
    onPacket(endpoint, packet);
    return {usb::kSuccess, length};
}

usb::SimAnswer CameraModel::onRead(uint8_t endpoint, uint8_t* buffer, size_t capacity)
{
    // Hands out at most capacity bytes of the oldest queued transfer and keeps the rest at the
    // front, so a 100-byte transfer read with capacity 64 gives 64 and then 36. An empty queue
    // gives onIdleRead one chance to queue something; if it still stays empty, the read succeeds
    // with zero bytes.
    std::deque<Bytes>& queue = m_pending[endpoint];
    if (queue.empty())
        onIdleRead(endpoint);
    if (queue.empty())
        return {usb::kSuccess, 0};
    Bytes& front = queue.front();
    const size_t count = std::min(capacity, front.size());
    std::copy(front.begin(), front.begin() + long(count), buffer);
    if (count == front.size())
        queue.pop_front();
    else
        front.erase(front.begin(), front.begin() + long(count));
    return {usb::kSuccess, count};
}

void CameraModel::onReset()
{
    // Drops every queued reply; the written log and the subclasses' fields are kept.
    m_pending.clear();
}

size_t CameraModel::pending(uint8_t endpoint) const
{
    // Counts queued transfers, not bytes; find avoids adding an entry for an unknown endpoint.
    const auto it = m_pending.find(endpoint);
    return it == m_pending.end() ? 0 : it->second.size();
}

void CameraModel::send(uint8_t endpoint, const Bytes& answer)
{
    // 150 bytes at transfer size 64 become transfers of 64, 64 and 22. An empty answer queues
    // nothing, whereas sendWhole queues an empty transfer.
    for (size_t at = 0; at < answer.size(); at += m_transferSize) {
        const size_t n = std::min(m_transferSize, answer.size() - at);
        m_pending[endpoint].emplace_back(answer.begin() + long(at), answer.begin() + long(at + n));
    }
}

void CameraModel::sendWhole(uint8_t endpoint, Bytes answer)
{
    m_pending[endpoint].push_back(std::move(answer));
}

void CameraModel::sendV1Picture(uint8_t endpoint, const Bytes& picture, uint32_t width, uint32_t height)
{
    // Without a picture, the reply carries total 0 as param0, takes its command and param1 from
    // setNoPicture, and no blocks follow.
    if (m_noPicture || picture.empty()) {
        Bytes reply = v1Packet(m_noPictureCommand, 0, m_noPictureParam1);
        sendWhole(endpoint, reply);
        return;
    }
    uint32_t total = uint32_t(picture.size());
    if (m_hostile == Hostile::TotalHuge)
        total = 0xFFFFFFFF;
    // A 1000-byte picture announces a total of 500 while each block claims 1000; a 1-byte picture
    // still announces 1.
    if (m_hostile == Hostile::BlockPastTotal)
        total = uint32_t(std::max<size_t>(1, picture.size() / 2));
    sendWhole(endpoint, v1Packet(kPictureV1, total, width, height));

    // Each block is type 2 at byte 0 and its data length at byte 4, an 8-byte head, then up to
    // m_blockSize data bytes; 100000 bytes at the default 65528 give blocks of 65528 and 34472.
    for (size_t at = 0; at < picture.size(); at += m_blockSize) {
        const size_t n = std::min(m_blockSize, picture.size() - at);
        Bytes block(8, 0);
        putLe16(block, 0, 2);
        putLe32(block, 4, uint32_t(n));
        block.insert(block.end(), picture.begin() + long(at), picture.begin() + long(at + n));
        switch (m_hostile) {
        case Hostile::BlockType:
            putLe16(block, 0, 3);
            break;
        case Hostile::BlockLengthZero:
            putLe32(block, 4, 0);
            break;
        case Hostile::BlockLengthNegative:
            // Wraps to 0xFFFFFFFB, which reads as -5 when taken as signed.
            putLe32(block, 4, uint32_t(-5));
            break;
        case Hostile::BlockHeaderShort:
            // Only the first block's first 4 bytes go out, and the picture ends there.
            sendWhole(endpoint, Bytes(block.begin(), block.begin() + 4));
            return;
        case Hostile::BlockPastEnd:
            // Claims 10 bytes fewer than the block carries, or 1 when it carries 10 or fewer.
            putLe32(block, 4, uint32_t(n > 10 ? n - 10 : 1));
            break;
        case Hostile::BlockPastTotal:
            putLe32(block, 4, uint32_t(picture.size()));
            break;
        default:
            break;
        }
        // The reply went out whole, but blocks go through send, so the transfer size can split one
        // block over several reads.
        send(endpoint, block);
    }
}

void CameraModel::answerV1(uint8_t endpoint, const Bytes& packet)
{
    // A packet too short for a command is answered as command 0. The reply goes on the IN endpoint
    // paired with the written one and echoes the command with zero params unless it is a name or
    // version query.
    const uint16_t command = packet.size() >= 10 ? le16(packet.data() + 8) : 0;
    const uint8_t in = uint8_t(endpoint | 0x80);
    Bytes reply = v1Packet(command);
    if (command == kModelNameV1)
        putText(reply, 12, m_modelName, 20);
    if (command == kModelVerV1) {
        const uint32_t part = packet.size() >= 16 ? le32(packet.data() + 12) : 0;
        // The text is "1.0" followed by param0 in decimal, so param0 = 3 gives "1.03".
        putText(reply, 12, "1.0" + std::to_string(part), 20);
    }
    sendWhole(in, reply);
}

FirstGenCamera::FirstGenCamera(bool twoPairs) : m_twoPairs(twoPairs)
{
    m_modelName = twoPairs ? "W-5QX" : "W-5J";
}

usb::SimDeviceSpec FirstGenCamera::spec(uint16_t productId) const
{
    return m_twoPairs ? usb::SimDeviceSpec::twoPairs(productId) : usb::SimDeviceSpec::onePair(productId);
}

void FirstGenCamera::onPacket(uint8_t endpoint, const Bytes& packet)
{
    const uint16_t command = packet.size() >= 10 ? le16(packet.data() + 8) : 0;
    if (command == kPictureV1) {
        // The one-pair cameras send their scan data only; the library adds the header.
        const Bytes picture = m_twoPairs ? m_jpeg : scanData(m_jpeg);
        // Both pair layouts report the sizes from setReportedSize, 0 and 0 unless set.
        sendV1Picture(uint8_t(endpoint | 0x80), picture, m_reportedWidth, m_reportedHeight);
        return;
    }
    answerV1(endpoint, packet);
}

W83Camera::W83Camera()
{
    m_modelName = "W-83";
}

usb::SimDeviceSpec W83Camera::spec()
{
    return usb::SimDeviceSpec::twoPairs(kW83Product);
}

uint32_t W83Camera::setting(uint16_t statusCommand) const
{
    const auto it = m_settings.find(statusCommand);
    return it == m_settings.end() ? 0 : it->second;
}

void W83Camera::onPacket(uint8_t endpoint, const Bytes& packet)
{
    // Anything without the command bit, the picture request included, gets the first-generation
    // answer; pictures then go out as complete JPEGs reporting width and height 0.
    if (isV2(packet)) {
        onV2(endpoint, packet);
        return;
    }
    const uint16_t command = packet.size() >= 10 ? le16(packet.data() + 8) : 0;
    if (command == kPictureV1) {
        sendV1Picture(inFor(endpoint), m_jpeg, 0, 0);
        return;
    }
    answerV1(endpoint, packet);
}

void W83Camera::onV2(uint8_t endpoint, const Bytes& packet)
{
    // Packets shorter than the 8-byte head get no answer; p0 is read only when 12 bytes are there,
    // and is 0 otherwise.
    if (packet.size() < 8)
        return;
    const uint8_t flags = packet[0];
    const uint16_t command = le16(packet.data() + 2);
    const uint32_t p0 = packet.size() >= 12 ? le32(packet.data() + 8) : 0;
    const uint8_t in = inFor(endpoint);
    const bool data = (flags & kFlagData) != 0;

    switch (command) {
    case kPictureV2:
        // The opening command resets the position and announces the id and size; each later data
        // request naming the same id queues one chunk, and a request with another id or after the
        // last chunk is ignored.
        if (data) {
            if (m_picturePending && p0 == m_transferId)
                sendChunk();
            return;
        }
        m_pictureSent = 0;
        // No picture, whether from setNoPicture or an empty JPEG, announces total 0, and later
        // data requests are not served.
        m_picturePending = !m_noPicture && !m_jpeg.empty();
        {
            uint32_t total = m_picturePending ? uint32_t(m_jpeg.size()) : 0;
            if (m_hostile == Hostile::ChunkTotalHuge)
                total = 0x7FFFFFFF;
            sendWhole(in, v2Reply(kFlagCommand, command, {m_transferId, total}));
        }
        return;
    case kStartStreamV2:
        m_streaming = true;
        return;
    case kStopStreamV2: {
        m_streaming = false;
        // This leaves streaming on and sends no reply, so empty reads keep yielding frames.
        if (m_hostile == Hostile::FramesNeverStop) {
            m_streaming = true;
            return;
        }
        // The extra frames are queued ahead of the reply, whose command is 0 and whose id is the
        // one left by those frames, since each frame increments it.
        for (int i = 0; i < m_framesAfterStop; ++i)
            sendFrame();
        sendWhole(in, v2Reply(kFlagCommand, 0, {m_transferId}));
        return;
    }
    case kUpImgFileV2:
        // Keeps the bytes after the 8-byte head and starts the status polls that onIdleRead
        // answers.
        m_imageInfo.assign(packet.begin() + 8, packet.end());
        m_uploading = true;
        m_polls = 0;
        sendWhole(in, v2Reply(kFlagCommand, command, {m_transferId}));
        return;
    case kUpFwFileV2:
        if (data) {
            // Keeps a data packet's bytes from offset 32 on as one chunk, with its flags
            // alongside; a packet of 32 bytes or fewer adds an empty chunk. A non-data packet
            // starts the polls.
            m_chunks.emplace_back(packet.begin() + std::min<long>(long(packet.size()), 32), packet.end());
            m_chunkFlags.push_back(flags);
        } else {
            m_uploading = true;
            m_polls = 0;
        }
        sendWhole(in, v2Reply(kFlagCommand, command, {m_transferId}));
        return;
    case kSysTimeV2:
        m_clockSeconds = p0;
        sendWhole(in, v2Reply(kFlagCommand, command, {0}));
        return;
    case kModelNameSetV2:
    case kProductCodeSetV2:
        (command == kModelNameSetV2 ? m_modelNameSet : m_productCodeSet).assign(packet.begin() + 8, packet.end());
        sendWhole(in, v2Reply(kFlagCommand, command, {7}));
        return;
    default:
        break;
    }

    // Other commands get the command echoed with zero params, which the ranges below fill in;
    // unknown codes go out as they are.
    Bytes reply = v2Reply(kFlagCommand, command);
    if (command >= 0x4310 && command <= 0x4312) {
        // Versions read as "AB.CDEF.n".
        putText(reply, 8, "V2", 2);
        // 0x4311 answers "V2" at 8, "0105" at 12 and 17 at 16.
        putText(reply, 12, "0" + std::to_string(command - 0x4310) + "05", 4);
        putLe32(reply, 16, 17);
    } else if (command == 0x4313) {
        putText(reply, 8, m_modelName, 24);
    } else if (command == 0x4314) {
        putText(reply, 8, "PC-0001-A", 24);
    } else if (command == 0x4315) {
        // Params 1 through 6 in order.
        for (size_t i = 0; i < 6; ++i)
            putLe32(reply, 8 + 4 * i, uint32_t(i + 1));
    } else if (command >= 0x4316 && command <= 0x4361) {
        // A status query answers what the setting before it stored.
        const auto it = m_settings.find(command);
        putLe32(reply, 8, it == m_settings.end() ? 0 : it->second);
        // The same packet both answers and stores: 0x4320 with p0 = 5 replies with what 0x4320
        // held and makes 0x4321 answer 5. The speaker setting stores under kSpeakerStatusV2
        // instead of its code plus one.
        m_settings[command == kSpeakerSetV2 ? kSpeakerStatusV2 : uint16_t(command + 1)] = p0;
    }
    sendWhole(in, reply);
}

void W83Camera::sendChunk()
{
    // Each chunk is a 16-byte head, with kFlagLast when the chunk ends the picture and 8 + data
    // length at byte 4, followed by up to m_chunkSize bytes; 250 bytes at chunk size 100 go out as
    // 100, 100 and 50, the last one flagged.
    const size_t left = m_jpeg.size() - std::min(m_pictureSent, m_jpeg.size());
    size_t n = std::min(m_chunkSize, left);
    const bool last = m_pictureSent + n >= m_jpeg.size();
    Bytes chunk(16, 0);
    chunk[0] = last ? kFlagLast : 0;
    putLe32(chunk, 4, uint32_t(8 + n));
    chunk.insert(chunk.end(), m_jpeg.begin() + long(m_pictureSent), m_jpeg.begin() + long(m_pictureSent + n));
    switch (m_hostile) {
    case Hostile::ChunkCommand:
        putLe16(chunk, 2, 1);
        break;
    case Hostile::ChunkLengthZero:
        putLe32(chunk, 4, 0);
        break;
    case Hostile::ChunkEmptyNotLast:
        // A bare head with no data and no last flag; n = 0 keeps the position, so while the lost
        // chunk was not the last, the next request sends another empty one.
        chunk.resize(16);
        chunk[0] = 0;
        putLe32(chunk, 4, 8);
        n = 0;
        break;
    case Hostile::ChunkPastEnd:
        // Claims 10 data bytes fewer than it carries, or none when 10 or fewer.
        putLe32(chunk, 4, uint32_t(8 + (n > 10 ? n - 10 : 0)));
        break;
    case Hostile::ChunkHeaderShort:
        // Cut inside the 16-byte head.
        chunk.resize(10);
        break;
    default:
        break;
    }
    // Position and end advance as if the chunk were whole, whatever the hostile shape did to it
    // (apart from the empty chunk above).
    m_pictureSent += n;
    if (last)
        m_picturePending = false;
    send(inFor(usb::kEp2Out), chunk);
}

void W83Camera::sendFrame()
{
    Bytes frame(24, 0);
    // Holds 16 + picture size; the id is incremented before use, so the default 0x5A17 gives
    // 0x5A18 on the first frame, with 640 and 480 at 12 and 16, then the whole JPEG.
    uint32_t length = uint32_t(16 + m_jpeg.size());
    if (m_hostile == Hostile::FrameHuge)
        length = 0x7FFFFFF0;
    putLe16(frame, 2, m_hostile == Hostile::FrameCommand ? 1 : 0);
    putLe32(frame, 4, length);
    putLe32(frame, 8, ++m_transferId);
    putLe32(frame, 12, 640);
    putLe32(frame, 16, 480);
    frame.insert(frame.end(), m_jpeg.begin(), m_jpeg.end());
    if (m_hostile == Hostile::FrameHeaderShort)
        frame.resize(12);
    // Goes through send, so a frame larger than the transfer size spans several reads.
    send(usb::kEp2In, frame);
}

void W83Camera::onIdleRead(uint8_t endpoint)
{
    // Work appears only when a read finds the queue empty: each such read on kEp2In yields one
    // frame while streaming, and each such read on kEp1In answers one status poll during an
    // upload.
    if (endpoint == usb::kEp2In && m_streaming) {
        sendFrame();
        return;
    }
    if (endpoint == usb::kEp1In && m_uploading) {
        // A status poll: progress words, then the state (0 once done).
        const bool done = m_hostile != Hostile::UploadNeverFinishes && m_polls >= m_pollsBeforeDone;
        ++m_polls;
        // High half 100, low half 50 or 100.
        const uint32_t progress = (100u << 16) | uint32_t(done ? 100 : 50);
        sendWhole(endpoint, v2Reply(kFlagCommand, kUpFwFileV2, {m_transferId, progress, done ? 0u : 1u}));
        if (done)
            m_uploading = false;
    }
}

}  // namespace simcam
