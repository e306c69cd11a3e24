/*
 * Pins the first-generation packet ClUsbCmd in three ways: its 32-byte little-endian layout when
 * written to a QDataStream, parsing from raw bytes of any length, and how stream extraction
 * behaves for each command kind. Reads go through FakeChannel. It receives the command's own
 * packet as the request and answers with kReply and a chosen result. Each test sets that result
 * and checks which reply fields the command takes.
 */
#include "ClUsbCmd.h"
#include "FakeChannel.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QVariant>

#include <functional>

namespace {

// Sixteen zero bytes, the last four parameters of a packet that only sets the first.
const char* const kZeros16 = "00000000 00000000 00000000 00000000";

TEST(UsbCmd, WrittenPackets)
{
    struct Case {
        const char* name;
        ClUsbCmd command;
        QByteArray expected;
    };
    const QByteArray zeros16 = hexBytes(kZeros16);
    // The header is reserved0, reserved1 and a 4-byte length of 24, followed by the 2-byte code,
    // two zero bytes and five parameters. 0x808E is written 8e80, and -1 becomes ffffffff.
    const Case cases[] = {
        {"default", ClUsbCmd(), hexBytes("0000 0000 18000000") + QByteArray(24, '\0')},
        {"zoom 2", ClZoomCmd(2), hexBytes("0000 0000 18000000 e000 0000 02000000") + zeros16},
        {"picture 1", ClPictCmd(1), hexBytes("0000 0000 18000000 8e80 0000 01000000") + zeros16},
        {"auto focus", ClAutoFocusCmd(), hexBytes("0000 0000 18000000 e100 0000 00000000") + zeros16},
        {"negative argument", ClIrisCmd(-1), hexBytes("0000 0000 18000000 e200 0000 ffffffff") + zeros16},
        // reserved1 goes to offset 2, reserved0 to offset 0, length last.
        {"full constructor",
         ClUsbCmd(0x1234, 0x11111111, 0x22222222, 0x33333333, 0x44444444, 0x55555555, 0xBBBB, 0xAAAA, 0x66),
         hexBytes("aaaa bbbb 66000000 3412 0000 11111111 22222222 33333333 44444444 55555555")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hexOf(writtenBytes(c.command)), hexOf(c.expected)) << c.name;
}

TEST(UsbCmd, ParsesShortPacketsWithMissingFieldsZero)
{
    // Field values 1 to 9 sit at their offsets. ffff fills the two bytes after the code, and
    // getCommand must not include them.
    const QByteArray full = hexBytes("0100 0200 03000000 0400 ffff 05000000 06000000 07000000 08000000 09000000");
    struct Case {
        int size;
        unsigned reserved0, reserved1, length, command, param0, param4;
    };
    // Each size cuts the packet short. 28 loses param4 at offset 28, and 14 leaves param0 at
    // offset 12 only half there, so it reads 0. 6 keeps both reserved words but not the length at
    // offset 4, and zero or negative sizes give all zeros.
    const Case cases[] = {
        {32, 1, 2, 3, 4, 5, 9},
        {28, 1, 2, 3, 4, 5, 0},
        {16, 1, 2, 3, 4, 5, 0},
        {14, 1, 2, 3, 4, 0, 0},  // param0 only half there
        {6, 1, 2, 0, 0, 0, 0},
        {0, 0, 0, 0, 0, 0, 0},
        {-4, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const ClUsbCmd parsed(full.constData(), c.size);
        EXPECT_EQ(parsed.getReserved0(), c.reserved0) << c.size;
        EXPECT_EQ(parsed.getReserved1(), c.reserved1) << c.size;
        EXPECT_EQ(parsed.getLength(), c.length) << c.size;
        EXPECT_EQ(parsed.getCommand(), c.command) << c.size;
        EXPECT_EQ(parsed.getParam(0), c.param0) << c.size;
        EXPECT_EQ(parsed.getParam(4), c.param4) << c.size;
    }
    // A null source gives an empty command even with a size of 32.
    EXPECT_EQ(ClUsbCmd(nullptr, 32).getLength(), 0u);
}

TEST(UsbCmd, MetaTypeIsRegisteredOnFirstUse)
{
    ClUsbCmd command;
    EXPECT_NE(QMetaType::type("ClUsbCmd"), int(QMetaType::UnknownType));
    const QVariant held = QVariant::fromValue<ClUsbCmd>(ClZoomCmd(2));
    EXPECT_EQ(held.value<ClUsbCmd>().getParam(0), 2u);
}

// Each field holds its own value, 7 to 0x0f, so the fields a read copied can be told apart.
const QByteArray kReply = hexBytes("0700 0800 09000000 0a00 0000 0b000000 0c000000 0d000000 0e000000 0f000000");


TEST(UsbCmd, ExtractionThresholds)
{
    struct Case {
        const char* name;
        qint64 result;
        bool ok;
        std::function<bool(qint64)> read;
    };
    auto plain = [](qint64 r) { ClUsbCmd c; return readInto(c, r, kReply); };
    auto picture = [](qint64 r) { ClPictCmd c(1); return readInto(c, r, kReply); };
    auto name = [](qint64 r) { ClModelNameCmd c; return readInto(c, r, kReply); };
    auto version = [](qint64 r) { ClModelVerCmd c(1); return readInto(c, r, kReply); };
    // Plain, name and version reads need a positive result, a picture read also accepts 0, and -1
    // fails for all four.
    const Case cases[] = {
        {"plain", -1, false, plain}, {"plain", 0, false, plain}, {"plain", 1, true, plain},
        {"picture", -1, false, picture}, {"picture", 0, true, picture}, {"picture", 1, true, picture},
        {"name", -1, false, name}, {"name", 0, false, name}, {"name", 1, true, name},
        {"version", -1, false, version}, {"version", 0, false, version}, {"version", 1, true, version},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.read(c.result), c.ok) << c.name << " result " << c.result;
}

TEST(UsbCmd, PlainReadCopiesEveryFieldAndFailureChangesNothing)
{
    ClUsbCmd command(0x8B10, 1, 2, 3, 4, 5, 6, 7, 24);
    FakeChannel seen;
    // The presenter receives the command's own packet as the request and no picture destination.
    // Afterwards every field matches the reply.
    ASSERT_TRUE(readInto(command, 32, kReply, &seen));
    EXPECT_EQ(hexOf(seen.request), hexOf(ClUsbCmd(0x8B10, 1, 2, 3, 4, 5, 6, 7, 24).toPacket()));
    EXPECT_FALSE(seen.sawDestination);
    EXPECT_EQ(hexOf(command.toPacket()), hexOf(kReply));

    ClZoomCmd zoom(2);
    // A zero result fails the read and leaves the command exactly as built.
    EXPECT_FALSE(readInto(zoom, 0, kReply));
    EXPECT_EQ(hexOf(zoom.toPacket()), hexOf(ClZoomCmd(2).toPacket()));
}

TEST(UsbCmd, PictureReadKeepsReservedWordsAndTakesCountAsLength)
{
    ClPictCmd command(1);
    command.setReserved0(0x1111);
    FakeChannel seen;
    // A result of 70000, beyond 16 bits, becomes the length. The code and parameters come from the
    // reply, while both reserved words keep their earlier values.
    ASSERT_TRUE(readInto(command, 70000, kReply, &seen));
    EXPECT_TRUE(seen.sawDestination);
    EXPECT_EQ(seen.request.mid(8, 2), hexBytes("8e80"));  // the presenter sees a picture is expected
    EXPECT_EQ(command.getReserved0(), 0x1111);
    EXPECT_EQ(command.getReserved1(), 0);
    EXPECT_EQ(command.getLength(), 70000u);
    EXPECT_EQ(command.getCommand(), 0x0a);
    EXPECT_EQ(command.getParam(0), 0x0bu);
    EXPECT_EQ(command.getParam(4), 0x0fu);
    EXPECT_EQ(command.getPicture(), QByteArray("PICTURE"));

    ClPictCmd empty(1);
    // A picture read with a zero result still succeeds and sets the length to 0.
    ASSERT_TRUE(readInto(empty, 0, kReply));
    EXPECT_EQ(empty.getLength(), 0u);
}

TEST(UsbCmd, TextRepliesReadUpToFirstZero)
{
    // Twelve header bytes carrying code 0x8B10; each case adds the 20 parameter bytes that
    // complete a 32-byte reply.
    const QByteArray head = hexBytes("0000 0000 18000000 108b 0000");
    struct Case {
        const char* name;
        QByteArray params;
        QString text;
    };
    // Text is taken from the 20 parameter bytes up to the first zero, or all 20 when there is
    // none.
    const Case cases[] = {
        {"three letters", QByteArray("D22") + QByteArray(17, '\0'), "D22"},
        {"twenty letters, no zero", QByteArray("ABCDEFGHIJKLMNOPQRST"), "ABCDEFGHIJKLMNOPQRST"},
        {"first byte zero", QByteArray(20, '\0'), ""},
        {"zero in the middle", QByteArray("AB\0CD", 5) + QByteArray(15, 'x'), "AB"},
    };
    for (const Case& c : cases) {
        ClModelNameCmd name;
        ASSERT_TRUE(readInto(name, 32, head + c.params)) << c.name;
        EXPECT_EQ(name.getText(), c.text) << c.name;
        EXPECT_EQ(name.getCommand(), 0x8B10) << c.name;  // other fields untouched
        EXPECT_EQ(name.getParam(0), 0u) << c.name;
        // The version command keeps its own first parameter, 2, although the reply's parameter
        // bytes hold text.
        ClModelVerCmd version(2);
        ASSERT_TRUE(readInto(version, 32, head + c.params)) << c.name;
        EXPECT_EQ(version.getText(), c.text) << c.name;
        EXPECT_EQ(version.getParam(0), 2u) << c.name;
    }
    ClModelNameCmd kept;
    // A failed read after a good one keeps the earlier text.
    readInto(kept, 32, head + QByteArray("OLD") + QByteArray(17, '\0'));
    EXPECT_FALSE(readInto(kept, 0, head + QByteArray(20, 'N')));
    EXPECT_EQ(kept.getText(), "OLD");
}

TEST(UsbCmd, WriteFailureDoesNotDecideTheExchange)
{
    FakeChannel device;
    device.failWrites = true;
    device.reply = kReply;
    QDataStream stream(&device);
    // A write the device refuses leaves the stream Ok, and the next read still succeeds.
    stream << ClZoomCmd(1);
    EXPECT_EQ(stream.status(), QDataStream::Ok);
    ClUsbCmd reply;
    stream >> reply;
    EXPECT_EQ(stream.status(), QDataStream::Ok);

    // A failed read after a failed one still reports the failure, and a good
    // read after it clears it.
    device.result = 0;
    stream >> reply;
    stream >> reply;
    EXPECT_EQ(stream.status(), QDataStream::ReadCorruptData);
    device.result = 32;
    stream >> reply;
    EXPECT_EQ(stream.status(), QDataStream::Ok);
}

TEST(UsbCmd, PlainDeviceIsReadAsReplyBytes)
{
    // A QBuffer is not a packet channel, so its bytes are read straight over the start of the
    // command. Ten bytes cover the header and the code.
    QByteArray bytes = kReply.left(10);
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QDataStream stream(&buffer);
    ClUsbCmd command(0xE0, 1, 2, 3, 4, 5, 0, 0, 24);
    stream >> command;
    ASSERT_EQ(stream.status(), QDataStream::Ok);
    // 0x0a is the code taken from bytes 8 and 9 of the reply.
    EXPECT_EQ(command.getCommand(), 0x0a);
    EXPECT_EQ(command.getParam(0), 1u);  // the rest of the buffer is still the request

    ClUsbCmd none;
    // Once the buffer is used up, a read fails with ReadCorruptData.
    stream >> none;
    EXPECT_EQ(stream.status(), QDataStream::ReadCorruptData);
}

}
