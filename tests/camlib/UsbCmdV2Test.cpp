/*
 * Checks the version-2 USB command format: a packet is a flags byte, a reserved byte, a
 * little-endian 16-bit command code and a 32-bit parameter count, followed by the parameter bytes.
 * One group of tests builds, parses and copies commands and inspects their bytes and accessors.
 * The other group runs each command kind through readInto with the canned reply kReplyV2 and a
 * given transfer result. It then checks which results fail, that a failed read changes nothing,
 * and what each kind takes from the reply, such as version text, mode lists, upload progress or
 * picture bytes.
 */
#include "ClUsbCmdV2.h"
#include "FakeChannel.h"

#include <gtest/gtest.h>

#include <QVariant>

#include <functional>
#include <tuple>

namespace {

QByteArray zeros(int n)
{
    return QByteArray(n, '\0');
}

TEST(UsbCmdV2, WrittenPackets)
{
    // Five bytes give a count of 5 and are not padded to 24.
    QByteArray five("\x01\x02\x03\x04\x05", 5);
    ClUsbCmdV2 shortParams;
    shortParams.setParam(five);
    QByteArray custom = hexBytes("aabb");
    // The expected bytes show the argument order: 0x1C ends up as the flags byte, 0x77 as the
    // reserved byte and 0x1234 as "3412".
    const ClUsbCmdV2 full(0x1234, custom, 99, 0x77, 0x1C);
    struct Case {
        const char* name;
        ClUsbCmdV2 command;
        QByteArray expected;
    };
    // A built command starts with count 0x18 (24) and 24 zero parameter bytes, so the default
    // packet is 8 + 24 = 32 bytes. A header parsed without parameter bytes is written with count
    // 0xFFFFFFFF and nothing after it.
    const Case cases[] = {
        {"default", ClUsbCmdV2(), hexBytes("10 00 0000 18000000") + zeros(24)},
        {"gamma 3", ClGammaSetCmdV2(3), hexBytes("10 00 6043 18000000 03000000") + zeros(20)},
        {"query", ClZoomStatusCmdV2(), hexBytes("10 00 1e43 18000000") + zeros(24)},
        {"parsed header, null parameters", ClUsbCmdV2(hexBytes("18 05 0b4a 20000000").constData(), 8),
         hexBytes("18 05 0b4a ffffffff")},
        {"five parameter bytes", shortParams, hexBytes("10 00 0000 05000000 0102030405")},
        // The count comes from the bytes, not from paramLength.
        {"full constructor", full, hexBytes("1c 77 3412 02000000 aabb")},
        {"picture: param0 100 whatever the argument", ClPictCmdV2(3),
         hexBytes("10 00 084a 18000000 64000000") + zeros(20)},
        {"picture ()", ClPictCmdV2(), hexBytes("10 00 084a 18000000") + zeros(24)},
        {"stream start: param2 10", ClStartStreamCmdV2(2),
         hexBytes("10 00 0a4a 18000000 00000000 00000000 0a000000") + zeros(12)},
        {"stream stop", ClStopStreamCmdV2(7), hexBytes("10 00 0b4a 18000000") + zeros(24)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hexOf(writtenBytes(c.command)), hexOf(c.expected)) << c.name;
        // length() is the number of bytes written, header included.
        EXPECT_EQ(c.command.length(), c.expected.size()) << c.name;
    }
}

TEST(UsbCmdV2, ParameterAccessorsStayInsideTheBytes)
{
    ClUsbCmdV2 command;
    QByteArray five("\x01\x02\x03\x04\x05", 5);
    // setParam returns how many bytes it took, and length becomes 8 + 5 = 13.
    EXPECT_EQ(command.setParam(five), 5);
    EXPECT_EQ(command.getParamLength(), 5u);
    EXPECT_EQ(command.length(), 13);
    // param0 reads the first four bytes little-endian: 01 02 03 04 gives 0x04030201. param1 would
    // need bytes 4..7, and only byte 4 exists, so it reads 0.
    EXPECT_EQ(command.getParam0(), 0x04030201u);
    EXPECT_EQ(command.getParam1(), 0u);
    // Writes to fields past the end of the bytes are dropped rather than growing the array.
    command.setParam2(0xFFFFFFFF);
    command.setParam1(0xFFFFFFFF);
    EXPECT_EQ(command.getParam(), five);

    // A header-only parse keeps the count from the header (0x18) and has null parameters, so every
    // param getter reads 0.
    const ClUsbCmdV2 parsed(hexBytes("10 00 1043 18000000").constData(), 8);
    EXPECT_TRUE(parsed.getParam().isNull());
    EXPECT_EQ(parsed.getParamLength(), 24u);
    EXPECT_EQ(parsed.getParam5(), 0u);
    EXPECT_EQ(parsed.length(), 8);
    // Three bytes hold only half of the command code, so the code reads 0.
    EXPECT_EQ(ClUsbCmdV2(hexBytes("10 00 10").constData(), 3).getCommand(), 0);
}

TEST(UsbCmdV2, ParsesShortHeadersWithMissingFieldsZero)
{
    const QByteArray header = hexBytes("18 05 0b4a 20000000");
    struct Case {
        int size;
        unsigned flags, reserved, command, paramLength;
    };
    // A missing count is 0, not the 24 a built command starts with.
    const Case cases[] = {
        {8, 0x18, 5, 0x4A0B, 0x20}, {7, 0x18, 5, 0x4A0B, 0}, {4, 0x18, 5, 0x4A0B, 0},
        {3, 0x18, 5, 0, 0},         {1, 0x18, 0, 0, 0},      {0, 0, 0, 0, 0},
        {-8, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const ClStopStreamCmdV2 parsed(header.constData(), c.size);
        EXPECT_EQ(parsed.getFlags(), c.flags) << c.size;
        EXPECT_EQ(parsed.getReserved(), c.reserved) << c.size;
        EXPECT_EQ(parsed.getCommand(), c.command) << c.size;
        EXPECT_EQ(parsed.getParamLength(), c.paramLength) << c.size;
        EXPECT_TRUE(parsed.getParam().isNull()) << c.size;
    }
    // A null buffer behaves like an empty one, even when the size given is 8.
    EXPECT_EQ(ClUsbCmdV2(nullptr, 8).getParamLength(), 0u);
}

// Copies share the parameter storage (same data pointer) until one of them writes; the write then
// detaches only the writer.
TEST(UsbCmdV2, CopiesShareBytesUntilOneWrites)
{
    ClGammaSetCmdV2 original(3);
    ClUsbCmdV2 copy = original;
    EXPECT_EQ(copy.getParam().constData(), original.getParam().constData());
    copy.setParam0(9);
    EXPECT_EQ(original.getParam0(), 3u);
    EXPECT_EQ(copy.getParam0(), 9u);

    QByteArray given = zeros(24);
    // Writing into a command built from a caller's array never alters that array.
    ClUsbCmdV2 sharing(0x4360, given, 24, 0, 0x10);
    sharing.setParam5(1);
    EXPECT_EQ(given, zeros(24));
}

// Building one command is enough for the meta type to be known by name. The QVariant round trip
// keeps the parameters of a derived command stored as the base type.
TEST(UsbCmdV2, MetaTypeIsRegisteredOnFirstUse)
{
    ClUsbCmdV2 command;
    EXPECT_NE(QMetaType::type("ClUsbCmdV2"), int(QMetaType::UnknownType));
    EXPECT_EQ(QVariant::fromValue<ClUsbCmdV2>(ClGammaSetCmdV2(4)).value<ClUsbCmdV2>().getParam0(), 4u);
}


// flags 11, reserved 22, command 3344, count 0x20, then param0..param5 = 1..6.
const QByteArray kReplyV2 = hexBytes("11 22 4433 20000000 01000000 02000000 03000000 04000000 05000000 06000000");

// Each kind fails at a result of failsAt or below and succeeds just above it. Header replies need
// at least 1. The picture and stream kinds already succeed with 0.
TEST(UsbCmdV2, ExtractionThresholdsAndFailureChangesNothing)
{
    // Runs one read; returns {status ok, object unchanged, destination handed over}.
    struct Outcome {
        bool ok, unchanged, destination;
    };
    using Read = std::function<Outcome(qint64)>;
    // Each call copies the prototype, so the failing and the passing read both start from the same
    // state. "unchanged" compares the reply buffers before and after.
    auto make = [](auto prototype) {
        return Read([prototype](qint64 result) {
            auto command = prototype;
            FakeChannel seen;
            const bool ok = readInto(command, result, kReplyV2, &seen);
            return Outcome{ok, command.toReplyBuffer() == prototype.toReplyBuffer(), seen.sawDestination};
        });
    };
    struct Case {
        const char* name;
        Read read;
        qint64 failsAt;  // the largest failing result
        bool destination;
    };
    // Only the stream-start and picture kinds hand a destination to the channel.
    const Case cases[] = {
        {"plain", make(ClUsbCmdV2()), 0, false},
        {"upload", make(ClUpFwFileCmdV2()), 0, false},
        {"SH version", make(ClSHVerCmdV2()), 0, false},
        {"lens version", make(ClLensVerCmdV2()), 0, false},
        {"FPGA version", make(ClFPGAVerCmdV2()), 0, false},
        {"model name", make(ClModelNameCmdV2()), 0, false},
        {"product code", make(ClProductCodeCmdV2()), 0, false},
        {"current mode", make(ClCurrentModeCmdV2()), 0, false},
        {"stream stop", make(ClStopStreamCmdV2()), -1, false},
        {"stream start", make(ClStartStreamCmdV2(1)), -1, true},
        {"picture", make(ClPictCmdV2(1)), -1, true},
    };
    for (const Case& c : cases) {
        const Outcome failed = c.read(c.failsAt);
        EXPECT_FALSE(failed.ok) << c.name;
        EXPECT_TRUE(failed.unchanged) << c.name;
        const Outcome passed = c.read(c.failsAt + 1);
        EXPECT_TRUE(passed.ok) << c.name;
        EXPECT_EQ(passed.destination, c.destination) << c.name;
    }
}

TEST(UsbCmdV2, PlainAndUploadReadsTakeTheReply)
{
    ClUsbCmdV2 command;
    FakeChannel seen;
    // The request sent is the command's own 32 bytes. After the read, the reply buffer equals the
    // reply byte for byte.
    ASSERT_TRUE(readInto(command, 32, kReplyV2, &seen));
    EXPECT_EQ(hexOf(seen.request), hexOf(hexBytes("10 00 0000 18000000") + zeros(24)));
    EXPECT_EQ(hexOf(command.toReplyBuffer()), hexOf(kReplyV2));

    // Without parameter bytes only the header arrives.
    ClUsbCmdV2 parsed(hexBytes("10 00 1043 18000000").constData(), 8);
    ASSERT_TRUE(readInto(parsed, 32, kReplyV2));
    EXPECT_EQ(parsed.getCommand(), 0x3344);
    EXPECT_EQ(parsed.getParamLength(), 0x20u);
    EXPECT_TRUE(parsed.getParam().isNull());

    ClUpFwFileCmdV2 upload;
    // param1 bytes 02 00 03 00 split into a 16-bit done count of 2 (low half) and a total of 3
    // (high half); param2 0xFFFFFFFD is the state.
    const QByteArray progress = hexBytes("18 00 054c 18000000 07000000 02000300 fdffffff") + zeros(12);
    ASSERT_TRUE(readInto(upload, 32, progress));
    EXPECT_EQ(upload.getProgressTotal(), 3);
    EXPECT_EQ(upload.getProgressDone(), 2);
    EXPECT_EQ(upload.getProgressState(), 0xFFFFFFFDu);
    EXPECT_EQ(upload.getParam0(), 7u);
    EXPECT_EQ(upload.getFlags(), 0x18);
}

// Version text joins three fields with dots. The first field is at most two characters ("12ab"
// gives "12"), the second is text up to four characters, and the third is param2 as an unsigned
// number (0xFFFFFFFF gives 4294967295).
TEST(UsbCmdV2, TextAndListReplies)
{
    const QByteArray head = hexBytes("10 00 1043 18000000");
    auto version = [&](const QByteArray& params) {
        ClLensVerCmdV2 command;
        return readInto(command, 32, head + params) ? command.getText() : QString("failed");
    };
    EXPECT_EQ(version(hexBytes("3100 0000 30320000 07000000") + zeros(12)), "1.02.7");
    EXPECT_EQ(version(QByteArray("12ab3456") + hexBytes("ffffffff") + zeros(12)), "12.3456.4294967295");
    // "%2" and "%1" come out literally, so the fields are not run through argument substitution.
    // All zeros give "..0".
    EXPECT_EQ(version(QByteArray("%2\0\0%1\0\0", 8) + zeros(16)), "%2.%1.0");
    EXPECT_EQ(version(zeros(24)), "..0");

    ClSHVerCmdV2 sh;
    ClFPGAVerCmdV2 fpga;
    const QByteArray params = hexBytes("3200 0000 31000000 05000000") + zeros(12);
    ASSERT_TRUE(readInto(sh, 32, head + params));
    ASSERT_TRUE(readInto(fpga, 32, head + params));
    EXPECT_EQ(sh.getText(), "2.1.5");
    EXPECT_EQ(fpga.getText(), "2.1.5");
    EXPECT_EQ(sh.getCommand(), 0x4310);  // nothing else changes

    ClModelNameCmdV2 name;
    // A model name fills all 24 bytes when there is no NUL and stops at the first NUL otherwise.
    ASSERT_TRUE(readInto(name, 32, head + QByteArray("ABCDEFGHIJKLMNOPQRSTUVWX")));
    EXPECT_EQ(name.getText(), "ABCDEFGHIJKLMNOPQRSTUVWX");
    ASSERT_TRUE(readInto(name, 32, head + QByteArray("W83") + zeros(21)));
    EXPECT_EQ(name.getText(), "W83");

    ClProductCodeCmdV2 code;
    // The product code is the raw 24 bytes, including embedded NULs and the trailing 0xFF.
    const QByteArray codeBytes = QByteArray("\x01\x00\x02", 3) + zeros(20) + "\xff";
    ASSERT_TRUE(readInto(code, 32, head + codeBytes));
    EXPECT_EQ(code.getCode(), codeBytes);

    ClCurrentModeCmdV2 modes;
    // Modes are the six parameters read as signed 32-bit numbers in decimal, so 0x80000000 gives
    // -2147483648. All zeros still give six entries.
    ASSERT_TRUE(readInto(modes, 32,
                         head + hexBytes("ffffffff 00000000 00000080 ffffff7f 02000000 0a000000")));
    EXPECT_EQ(modes.getModeList(), QStringList({"-1", "0", "-2147483648", "2147483647", "2", "10"}));
    ASSERT_TRUE(readInto(modes, 32, head + zeros(24)));
    EXPECT_EQ(modes.getModeList().size(), 6);
}

TEST(UsbCmdV2, FailedReadsKeepTheirPayloads)
{
    const QByteArray good = hexBytes("18 00 054c 18000000 31000000 02000300 30320000 04000000 05000000 06000000");
    const QByteArray other(32, 'Z');
    // Reads good, then fails on other; the payload must be the one from good.
    auto keeps = [&](auto command, auto payload) {
        if (!readInto(command, 32, good))
            return false;
        const auto before = payload(command);
        return !readInto(command, 0, other) && payload(command) == before;
    };
    EXPECT_TRUE(keeps(ClSHVerCmdV2(), [](const ClSHVerCmdV2& c) { return c.getText(); }));
    EXPECT_TRUE(keeps(ClModelNameCmdV2(), [](const ClModelNameCmdV2& c) { return c.getText(); }));
    EXPECT_TRUE(keeps(ClProductCodeCmdV2(), [](const ClProductCodeCmdV2& c) { return c.getCode(); }));
    EXPECT_TRUE(keeps(ClCurrentModeCmdV2(), [](const ClCurrentModeCmdV2& c) { return c.getModeList(); }));
    EXPECT_TRUE(keeps(ClUpFwFileCmdV2(), [](const ClUpFwFileCmdV2& c) {
        return std::make_tuple(c.getProgressTotal(), c.getProgressDone(), c.getProgressState());
    }));
}

TEST(UsbCmdV2, TransferRepliesTakeTheirFields)
{
    ClPictCmdV2 picture(1);
    FakeChannel seen;
    // The picture kind takes the command code and param2 from the reply. It keeps its own param0
    // (100), flags (0x10) and a count of 24, and its payload is "PICTURE" rather than the reply's
    // bytes.
    ASSERT_TRUE(readInto(picture, 5000, kReplyV2, &seen));
    EXPECT_EQ(seen.request.mid(2, 2), hexBytes("084a"));
    EXPECT_EQ(picture.getPicture(), QByteArray("PICTURE"));
    EXPECT_EQ(picture.getCommand(), 0x3344);
    EXPECT_EQ(picture.getParam2(), 3u);
    EXPECT_EQ(picture.getParam0(), 100u);
    EXPECT_EQ(picture.getParamLength(), 24u);
    EXPECT_EQ(picture.getFlags(), 0x10);

    ClPictCmdV2 noPicture(1);
    // A result of 0 still succeeds, but leaves the count at 0.
    ASSERT_TRUE(readInto(noPicture, 0, kReplyV2));
    EXPECT_EQ(noPicture.getParamLength(), 0u);

    ClStartStreamCmdV2 start(1);
    ASSERT_TRUE(readInto(start, 900, kReplyV2));
    EXPECT_EQ(start.getStream(), QByteArray("PICTURE"));
    EXPECT_EQ(start.getParam1(), 0x20u);  // the reply's value at offset 4
    // param2 keeps the 10 the stream-start command set, not the reply's 3.
    EXPECT_EQ(start.getParam2(), 10u);
    EXPECT_EQ(start.getParamLength(), 24u);
    ASSERT_TRUE(readInto(start, 0, kReplyV2));
    EXPECT_EQ(start.getParamLength(), 0u);

    ClStopStreamCmdV2 stop;
    ASSERT_TRUE(readInto(stop, 0, kReplyV2));
    EXPECT_EQ(stop.getParamLength(), 0u);
    // For stream stop the count becomes the transfer result itself (32). The code stays 0x4A0B and
    // param0 stays 0, ignoring the reply.
    ASSERT_TRUE(readInto(stop, 32, kReplyV2));
    EXPECT_EQ(stop.getParamLength(), 32u);
    EXPECT_EQ(stop.getCommand(), 0x4A0B);
    EXPECT_EQ(stop.getParam0(), 0u);
}

}
