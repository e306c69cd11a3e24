/*
 * A worker thread that uploads a file held in memory. sendPieces pushes the file through upload
 * code 702 in pieces sized by pieceSize, pausing after the last one. awaitFinish then sends empty
 * pieces until the camera answers 1, a command fails, the thread is stopped or the time limit
 * passes. m_result stays Pending until one of these ends it, and run turns a Pending left by a
 * stop into ERR_NOT_AVAILABLE.
 */
#include "ClSendFileThread.h"

#include "ClImDrvCtrl.h"
#include "ClThreadTiming.h"
#include "KiroUsbCtrlDefs.h"

#include <QFile>

namespace {

constexpr int CodeUpload = 702;
// The camera's answer to an empty piece once the upload is complete.
constexpr int UploadFinished = 1;

}

ClSendFileThread::ClSendFileThread(QObject* parent, ClImDrvCtrl* ctrl) : QThread(parent), m_ctrl(ctrl) {}

ClSendFileThread::~ClSendFileThread()
{
    m_stop = true;
    wait();
}

bool ClSendFileThread::setFileName(const QString& path)
{
    m_size = 0;
    m_data.clear();
    QFile file(path);
    // A failed read or a size mismatch leaves nothing kept, since the fields were cleared first.
    if (!file.open(QIODevice::ReadOnly) || file.size() > MaxFileBytes)
        return false;
    QByteArray data = file.readAll();
    if (data.size() != file.size())
        return false;
    m_data = data;
    m_size = m_data.size();
    return true;
}

void ClSendFileThread::stop()
{
    m_stop = true;
}

int ClSendFileThread::pieceSize(int remaining)
{
    if (remaining > PieceBytes)
        return PieceBytes;
    // For example, 480 bytes left: 480 + 32 = 512, so 448 go now and the last 32 follow alone.
    if ((remaining + TailBytes) % TailBoundary == 0)
        return remaining - TailBytes;
    return remaining;
}

bool ClSendFileThread::sendPieces()
{
    int remaining = m_size;
    int sent = 0;
    while (remaining > 0) {
        const int piece = pieceSize(remaining);
        QVariant value = m_data.mid(sent, piece);
        const int r = m_ctrl->CommandPresenter(CodeUpload, value);
        // A failure records its code and sets the stop flag. This piece is still counted, and the
        // loop then returns false.
        if (r < 0) {
            m_result = r;
            m_stop = true;
        }
        // The pause comes only after the final piece and ends early on stop.
        if (piece == remaining)
            ClThreadTiming::sleepUnlessStopped(LastPiecePauseMs, m_stop);
        remaining -= piece;
        sent += piece;
        if (m_stop)
            return false;
    }
    return true;
}

void ClSendFileThread::awaitFinish()
{
    const ClWallClock& clock = ClThreadTiming::clock();
    // The time limit is measured on the library's thread clock.
    const double deadline = clock.now() + FinishLimitSeconds;
    for (;;) {
        QVariant value = QByteArray();
        const int r = m_ctrl->CommandPresenter(CodeUpload, value);
        // Only this answer counts as success; other non-negative answers keep the poll going.
        if (r == UploadFinished) {
            m_result = 0;
            return;
        }
        if (r < 0) {
            m_result = r;
            return;
        }
        if (m_stop)
            return;
        if (clock.now() > deadline) {
            m_result = ERR_TRANSFER_TIMEOUT;
            return;
        }
        ClThreadTiming::sleepUnlessStopped(FinishPollMs, m_stop);
    }
}

void ClSendFileThread::run()
{
    if (sendPieces())
        awaitFinish();
    m_stop = true;
    // Pending can be left here only when a stop ended the upload.
    if (m_result == Pending)
        m_result = ERR_NOT_AVAILABLE;
}
