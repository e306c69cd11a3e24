/*
 * Presenter for models 0x09A10015 and 0x09A10019. CommandPresenter records the code before
 * dispatching; requestEndpoint and replyEndpoint read that record so code 100 uses the picture
 * endpoints and reception and everything else the command ones. Pictures come back as whole JPEGs
 * handed to acceptJpeg.
 */
#include "ClPresenterW5qx.h"

#include "ClUsbCmd.h"

#include <QStringList>

ClPresenterW5qx::ClPresenterW5qx(int id, QObject* parent) : ClDeviceInfo(id, parent)
{
}

int ClPresenterW5qx::open()
{
    return openPresenter({0x09A10015, 0x09A10019});
}

int ClPresenterW5qx::CommandPresenter(int code, QVariant& argument)
{
    // Set before any exchange, since the endpoint choice during that exchange reads it.
    m_lastCode = code;
    if (code == 100)
        return getPicture(argument);
    if (code == 104)
        return setRectId(argument, KIND_RECT_3, ERR_BAD_PARAMETER);
    if (const std::optional<int> result = commonCommand(code, argument, true))
        return *result;
    return ERR_BAD_PARAMETER;
}

int ClPresenterW5qx::setupEndpoint()
{
    assignEndpoints(EP_BULK_OUT_1, EP_BULK_IN_1, EP_BULK_OUT_2, EP_BULK_IN_2);
    return 0;
}

int ClPresenterW5qx::getPicture(QVariant& argument)
{
    // A typed rect id outside 1..3 falls back to 1: KIND_RECT_3 + 1 gives 1.
    if (argument.userType() == qMetaTypeId<eKINDRECTID>()) {
        const int rect = argument.value<eKINDRECTID>();
        m_rectId = rect >= KIND_RECT_1 && rect <= KIND_RECT_3 ? rect : KIND_RECT_1;
    } else if (argument.userType() == QMetaType::QStringList) {
        // The exported capture passes (rect id, quality); other rect ids keep ours.
        const QStringList list = argument.toStringList();
        const int rect = list.isEmpty() ? 0 : list.first().toInt();
        if (rect >= KIND_RECT_1 && rect <= KIND_RECT_3)
            m_rectId = rect;
    } else if (m_rectId == 0) {
        m_rectId = KIND_RECT_1;
    }

    const ClPictCmd request(m_rectId);
    ClPictCmd reply(m_rectId);
    // The exchange is checked before the length, so a failed transfer reports ERR_WRONG_RESULT,
    // not ERR_NO_IMAGE.
    if (!exchange(request, reply)) {
        argument.clear();
        return ERR_WRONG_RESULT;
    }
    if (reply.getLength() == 0) {
        argument.clear();
        return ERR_NO_IMAGE;
    }
    return acceptJpeg(reply.getPicture(), argument);
}

int ClPresenterW5qx::getModelName(QVariant& name)
{
    return queryModelName(name);
}

int ClPresenterW5qx::getVersion(QVariant& versions)
{
    return queryVersions(versions);
}

eENDPOINT* ClPresenterW5qx::requestEndpoint(const QByteArray&, Reception& kind)
{
    // Only code 100 selects picture reception; the packet itself is not looked at.
    kind = m_lastCode == 100 ? Reception::Picture : Reception::Command;
    return m_lastCode == 100 ? m_pictOutEndpoint : m_cmdOutEndpoint;
}

eENDPOINT* ClPresenterW5qx::replyEndpoint(const char*, int, Reception& kind)
{
    kind = m_lastCode == 100 ? Reception::Picture : Reception::Command;
    return m_lastCode == 100 ? m_pictInEndpoint : m_cmdInEndpoint;
}
