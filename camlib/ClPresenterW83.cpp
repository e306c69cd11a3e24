/*
 * Presenter for model 0x09A1001D, which also speaks the version-two packet set. CommandPresenter
 * stores the code, then tries its own cases, then the settingRows table through settingCommand,
 * then commonCommand, and otherwise returns ERR_BAD_PARAMETER. The stored code picks the pipe and
 * reception kind in requestEndpoint and replyEndpoint, and readPacket sends V2 picture and stream
 * replies to resPictureV2 or resStreamV2 while command and classic picture replies go through
 * ClDeviceInfo.
 */
#include "ClPresenterW83.h"

#include "ClUsbCmd.h"
#include "ClUsbCmdV2.h"

#include <QStringList>
#include <QtEndian>

#include <cstring>

namespace {

// How a settings code uses its class: a fixed param0, a status query, the
// argument's int (0 when it has none), or an argument that must be an int.
enum class SettingUse { Fixed, Status, ArgumentInt, StrictInt, NoParameter };

// One settings code: make builds its command from a value; param0 is the value only for Fixed
// rows.
struct SettingRow {
    int code;
    ClUsbCmdV2 (*make)(int value);
    SettingUse use;
    int param0;
};

// Builds the command from value and returns it as a ClUsbCmdV2.
template <class Command>
ClUsbCmdV2 makeSetting(int value)
{
    return Command(value);
}

// The value is ignored; Status and NoParameter rows use this.
template <class Command>
ClUsbCmdV2 makePlain(int)
{
    return Command();
}

#define FIXED(code, Class, value) {code, makeSetting<Class>, SettingUse::Fixed, value}
#define STATUS(code, Class) {code, makePlain<Class>, SettingUse::Status, 0}
#define PLAIN(code, Class) {code, makePlain<Class>, SettingUse::NoParameter, 0}
// Example: code 816 builds ClWhiteSetCmdV2(2); 818 sends ClWhiteStatusCmdV2 and returns the
// reply's param0 in the argument.
const SettingRow settingRows[] = {
    FIXED(815, ClWhiteSetCmdV2, 1), FIXED(816, ClWhiteSetCmdV2, 2), FIXED(817, ClWhiteSetCmdV2, 3),
    STATUS(818, ClWhiteStatusCmdV2),
    FIXED(820, ClFlickerSetCmdV2, 1), FIXED(821, ClFlickerSetCmdV2, 0), STATUS(822, ClFlickerStatusCmdV2),
    FIXED(825, ClImageModeSetCmdV2, 0), FIXED(826, ClImageModeSetCmdV2, 1), FIXED(827, ClImageModeSetCmdV2, 2),
    FIXED(828, ClImageModeSetCmdV2, 0x100), FIXED(829, ClImageModeSetCmdV2, 0x101),
    STATUS(830, ClImageModeStatusCmdV2),
    FIXED(835, ClEdgeSetCmdV2, 1), FIXED(836, ClEdgeSetCmdV2, 2), FIXED(837, ClEdgeSetCmdV2, 3),
    STATUS(838, ClEdgeStatusCmdV2),
    FIXED(840, ClGammaSetCmdV2, 1), FIXED(841, ClGammaSetCmdV2, 2), FIXED(842, ClGammaSetCmdV2, 3),
    STATUS(843, ClGammaStatusCmdV2),
    FIXED(845, ClFreezeSetCmdV2, 1), FIXED(846, ClFreezeSetCmdV2, 0), STATUS(847, ClFreezeStatusCmdV2),
    FIXED(850, ClRotationSetCmdV2, 1), FIXED(851, ClRotationSetCmdV2, 0), STATUS(852, ClRotationStatusCmdV2),
    FIXED(855, ClNegaPosiSetCmdV2, 0), FIXED(856, ClNegaPosiSetCmdV2, 1), STATUS(857, ClNegaPosiStatusCmdV2),
    FIXED(860, ClColorMonoSetCmdV2, 0), FIXED(861, ClColorMonoSetCmdV2, 1), STATUS(862, ClColorMonoStatusCmdV2),
    FIXED(865, ClScopeSetCmdV2, 0), FIXED(866, ClScopeSetCmdV2, 1), STATUS(867, ClScopeStatusCmdV2),
    {870, makeSetting<ClSpeakerSetCmdV2>, SettingUse::StrictInt, 0}, STATUS(871, ClSpeakerStatusCmdV2),
    FIXED(875, ClVideoSetCmdV2, 0), FIXED(876, ClVideoSetCmdV2, 1), STATUS(877, ClVideoStatusCmdV2),
    FIXED(880, ClLanguageSetCmdV2, 0), FIXED(881, ClLanguageSetCmdV2, 1), STATUS(882, ClLanguageStatusCmdV2),
    FIXED(885, ClGuideSetCmdV2, 1), FIXED(886, ClGuideSetCmdV2, 0), STATUS(887, ClGuideStatusCmdV2),
    PLAIN(900, ClZoomWideCmdV2), PLAIN(901, ClZoomTeleCmdV2), PLAIN(902, ClZoomStopCmdV2),
    {903, makeSetting<ClZoomVariantSetCmdV2>, SettingUse::ArgumentInt, 0}, STATUS(904, ClZoomStatusCmdV2),
    PLAIN(910, ClAutoFocusCmdV2), PLAIN(911, ClFocusNearCmdV2), PLAIN(912, ClFocusFarCmdV2),
    PLAIN(913, ClFocusStopCmdV2),
    {914, makeSetting<ClFocusVariantSetCmdV2>, SettingUse::ArgumentInt, 0}, STATUS(915, ClFocusStatusCmdV2),
    FIXED(916, ClAFModeSetCmdV2, 1), FIXED(917, ClAFModeSetCmdV2, 0), STATUS(918, ClAFModeStatusCmdV2),
    PLAIN(920, ClIrisOpenCmdV2), PLAIN(921, ClIrisCloseCmdV2), PLAIN(923, ClIrisInitCmdV2),
    {924, makeSetting<ClIrisVariantSetCmdV2>, SettingUse::ArgumentInt, 0}, STATUS(925, ClIrisStatusCmdV2),
    FIXED(926, ClBRTModeSetCmdV2, 1), FIXED(927, ClBRTModeSetCmdV2, 0), STATUS(928, ClBRTModeStatusCmdV2),
};
#undef FIXED
#undef STATUS
#undef PLAIN

}

ClPresenterW83::ClPresenterW83(int id, QObject* parent) : ClDeviceInfo(id, parent)
{
}

int ClPresenterW83::open()
{
    return openPresenter({0x09A1001D});
}

int ClPresenterW83::CommandPresenter(int code, QVariant& argument)
{
    // Stored first: the endpoint choice and readPacket read it during the exchange below.
    m_lastCode = code;
    switch (code) {
    case 100:
        return getPicture(argument);
    case 104:
        return setRectId(argument, KIND_RECT_3, ERR_BAD_PARAMETER);
    case 600:
        return getPictureV2(argument);
    case 610:
        return startStreamCmdV2();
    case 611:
        return getStreamV2(argument);
    case 612:
        return stopStreamCmdV2();
    case 700:
        return sendImgFileInfoCmdV2(argument);
    case 701:
        return sendFwFileInfoCmdV2(argument);
    case 702:
        return uploadFileCmdV2(argument);
    case 800:
        return getModelNameV2(argument);
    case 801:
        return getVersionV2(argument);
    case 802:
        return getSHVersionV2(argument);
    case 803:
        return getLensVersionV2(argument);
    case 804:
        return getFPGAVersionV2(argument);
    case 805:
        return getProductCodeV2(argument);
    case 806:
        return getCurrentModeV2(argument);
    case 807: {
        ClResSwCmdV2 command;
        return execGetStatusCommand(command, argument);
    }
    case 808: {
        ClImgOutSwCmdV2 command;
        return execGetStatusCommand(command, argument);
    }
    case 809: {
        ClCapPushFlgSwCmdV2 command;
        return execGetStatusCommand(command, argument);
    }
    case 810:
        return setSystemTimeV2(argument);
    case 811:
        return setModelNameV2(argument);
    case 812:
        return setProductCodeV2(argument);
    // These codes fail at once with ERR_NOT_OPENED without any transfer.
    case 890:
    case 891:
        return ERR_NOT_OPENED;
    case 991:
        return externalInputCmdV2(argument);
    default:
        break;
    }
    // The table is tried before commonCommand, so a code present in both is served by the table.
    if (const std::optional<int> result = settingCommand(code, argument))
        return *result;
    if (const std::optional<int> result = commonCommand(code, argument, true))
        return *result;
    return ERR_BAD_PARAMETER;
}

std::optional<int> ClPresenterW83::settingCommand(int code, QVariant& argument)
{
    // Linear scan; the first row with the code wins.
    for (const SettingRow& row : settingRows) {
        if (row.code != code)
            continue;
        switch (row.use) {
        case SettingUse::Status: {
            // make(0) is enough because makePlain ignores its value.
            ClUsbCmdV2 command = row.make(0);
            return execGetStatusCommand(command, argument);
        }
        case SettingUse::StrictInt:
            // A speaker value of any other type, even a string holding a number, is refused
            // without a transfer.
            if (argument.userType() != QMetaType::Int)
                return ERR_NOT_AVAILABLE;
            break;
        default:
            break;
        }
        // ArgumentInt uses toInt, which gives 0 for a non-convertible argument; code 903 with 7
        // builds ClZoomVariantSetCmdV2(7). NoParameter rows read it too, but makePlain drops it.
        const int value = row.use == SettingUse::Fixed ? row.param0 : argument.toInt();
        ClUsbCmdV2 command = row.make(value);
        return execCommandV2(command);
    }
    return std::nullopt;
}

int ClPresenterW83::setupEndpoint()
{
    assignEndpoints(EP_BULK_OUT_1, EP_BULK_IN_1, EP_BULK_OUT_2, EP_BULK_IN_2);
    return 0;
}

// Returns the picture quality and sets m_rectId: ["2","60"] gives rect 2 and quality 60,
// ["9","60"] gives rect 1 and quality 60, any other list keeps m_rectId and gives 80, and a
// non-list defaults an unset rect id to 1 and gives 80.
int ClPresenterW83::takeRectAndQuality(const QVariant& argument)
{
    if (argument.userType() == QMetaType::QStringList) {
        const QStringList list = argument.toStringList();
        if (list.size() == 2) {
            const int rect = list.at(0).toInt();
            m_rectId = rect >= KIND_RECT_1 && rect <= KIND_RECT_3 ? rect : KIND_RECT_1;
            return list.at(1).toInt();
        }
        return 80;
    }
    if (m_rectId == 0)
        m_rectId = KIND_RECT_1;
    return 80;
}

int ClPresenterW83::getPicture(QVariant& argument)
{
    const int quality = takeRectAndQuality(argument);
    // This model takes the quality where the others take the rect id.
    ClPictCmd request(m_rectId);
    request.setParam(0, unsigned(quality));
    ClPictCmd reply(m_rectId);
    const bool ok = exchange(request, reply);
    // Checked before ok, so an empty reply's reason is read even when the exchange failed.
    if (reply.getLength() == 0) {
        // No picture: the camera's reply says why.
        argument.clear();
        // Command 0 maps param 1 of 4 to ERR_TRANSFER_TIMEOUT; any other command maps param 1 of
        // 0xFFFF to ERR_WRONG_RESULT; every other case is ERR_NO_IMAGE.
        if (reply.getCommand() == 0)
            return reply.getParam(1) == 4 ? ERR_TRANSFER_TIMEOUT : ERR_NO_IMAGE;
        return reply.getParam(1) == 0xFFFF ? ERR_WRONG_RESULT : ERR_NO_IMAGE;
    }
    if (!ok) {
        argument.clear();
        return ERR_WRONG_RESULT;
    }
    return acceptJpeg(reply.getPicture(), argument);
}

int ClPresenterW83::getModelName(QVariant& name)
{
    return queryModelName(name);
}

int ClPresenterW83::getVersion(QVariant& versions)
{
    return queryVersions(versions);
}

eENDPOINT* ClPresenterW83::requestEndpoint(const QByteArray&, Reception& kind)
{
    // Requests are always sent as commands; only the pipe varies. Codes 100, 600, 610, 612 and 700
    // go to the picture pipe, 702 follows m_uploadKind, and all others, 611 included, go to the
    // command pipe.
    kind = Reception::Command;
    switch (m_lastCode) {
    case 100:
    case 600:
    case 610:
    case 612:
    case 700:
        return m_pictOutEndpoint;
    case 702:
        return m_uploadKind == 700 ? m_pictOutEndpoint : m_cmdOutEndpoint;
    default:
        return m_cmdOutEndpoint;
    }
}

eENDPOINT* ClPresenterW83::replyEndpoint(const char*, int, Reception& kind)
{
    // Code 700 and an upload after 700 read from the picture pipe but are still received as
    // commands.
    kind = Reception::Command;
    switch (m_lastCode) {
    case 100:
        kind = Reception::Picture;
        return m_pictInEndpoint;
    case 600:
        kind = Reception::PictureV2;
        return m_pictInEndpoint;
    case 611:
        kind = Reception::Stream;
        return m_pictInEndpoint;
    case 612:
        kind = Reception::StopStream;
        return m_pictInEndpoint;
    case 700:
        return m_pictInEndpoint;
    case 702:
        return m_uploadKind == 700 ? m_pictInEndpoint : m_cmdInEndpoint;
    default:
        return m_cmdInEndpoint;
    }
}

qint64 ClPresenterW83::readPacket(stReadDescriptor& descriptor)
{
    Reception kind = Reception::Command;
    // Without a buffer replyEndpoint is not asked, kind stays Command and the base class handles
    // the read.
    eENDPOINT* endpoint =
        descriptor.buffer ? replyEndpoint(descriptor.buffer, descriptor.bufferLength, kind) : nullptr;
    if (kind == Reception::Command || kind == Reception::Picture)
        return ClDeviceInfo::readPacket(descriptor);
    if (!isOpen() || !descriptor.buffer || descriptor.bufferLength <= 0)
        return -1;
    // The stop reply's reader gives no destination: frames before it are dropped.
    if (kind != Reception::StopStream && !descriptor.picture)
        return -1;

    // The buffer length goes in as the request size; on success a list result carries the received
    // bytes as its second entry.
    QVariant data = int(descriptor.bufferLength);
    const int result = kind == Reception::PictureV2 ? resPictureV2(endpoint, data) : resStreamV2(endpoint, data);
    if (result < 0) {
        // A failed V2 read clears the pipe stalls before reporting nothing read.
        resetPipes();
        return -1;
    }
    if (kind != Reception::StopStream && data.userType() == QMetaType::QVariantList) {
        const QVariantList list = data.toList();
        const QByteArray bytes = list.size() >= 2 ? list.at(1).toByteArray() : QByteArray();
        // A 32-byte answer on the stream pipe is a reply packet, not a frame.
        if (kind == Reception::PictureV2 || bytes.size() != ClUsbCmdV2::ReplySize)
            *descriptor.picture = bytes;
    }
    // The count from resPictureV2 or resStreamV2 is returned even when no bytes were stored.
    return result;
}

int ClPresenterW83::execCommandV2(ClUsbCmdV2& command)
{
    // The reply is discarded; only whether the exchange succeeded matters.
    ClUsbCmdV2 reply;
    return exchange(command, reply) ? 0 : ERR_NOT_AVAILABLE;
}

int ClPresenterW83::execGetStatusCommand(ClUsbCmdV2& command, QVariant& value)
{
    ClUsbCmdV2 reply;
    if (!exchange(command, reply))
        return ERR_NOT_AVAILABLE;
    // A status query's answer is the reply's param0, stored in place of the argument.
    value = reply.getParam0();
    return 0;
}

int ClPresenterW83::externalInputCmdV2(QVariant& packet)
{
    // Parameter i is read at offset 8 + 4i, so the sixth ends at byte 32, the ReplySize minimum
    // checked here.
    if (packet.userType() != QMetaType::QByteArray || packet.toByteArray().size() < ClUsbCmdV2::ReplySize)
        return ERR_BAD_PARAMETER;
    const QByteArray bytes = packet.toByteArray();
    ClUsbCmdV2 request;
    // The first 8 bytes supply flags, reserved field, command and parameter length.
    const ClUsbCmdV2 header(bytes.constData(), 8);
    request.setFlags(header.getFlags());
    request.setReserved(header.getReserved());
    request.setCommand(header.getCommand());
    request.setParamLength(header.getParamLength());
    for (int i = 0; i < 6; ++i)
        request.setParamAt(i, qFromLittleEndian<quint32>(bytes.constData() + 8 + 4 * i));
    ClUsbCmdV2 reply;
    if (!exchange(request, reply))
        return ERR_NOT_AVAILABLE;
    // On success the argument is replaced by the camera's reply packet; on failure it keeps the
    // caller's bytes.
    packet = reply.toReplyBuffer();
    return 0;
}
