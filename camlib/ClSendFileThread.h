// Sends one file to the camera in pieces (upload code 702), then polls with
// empty pieces until the camera reports the upload finished.
//
// Threads: setFileName and stop are called on the controller's thread, run()
// on the worker; the stop flag is atomic and the file is not touched once the
// thread has started. Destroying the object stops it and waits for it.
#ifndef CLSENDFILETHREAD_H
#define CLSENDFILETHREAD_H

#include <QByteArray>
#include <QString>
#include <QThread>

#include <atomic>

class ClImDrvCtrl;

class ClSendFileThread : public QThread {
    Q_OBJECT
public:
    // Largest piece of one upload command.
    static constexpr int PieceBytes = 262080;
    // A last piece that would end 32 bytes short of a 512-byte boundary is
    // split, so the last 32 bytes travel alone.
    static constexpr int TailBytes = 32;
    static constexpr int TailBoundary = 512;
    // The camera's time to take the last piece in.
    static constexpr int LastPiecePauseMs = 5000;
    // The final status poll: its pace and how long the camera may take.
    static constexpr int FinishPollMs = 20;
    static constexpr double FinishLimitSeconds = 300;
    // Files larger than this are not read.
    static constexpr qint64 MaxFileBytes = 256LL * 1024 * 1024;
    // result() while the upload has not ended.
    static constexpr int Pending = 1;

    ClSendFileThread(QObject* parent, ClImDrvCtrl* ctrl);
    ~ClSendFileThread() override;

    // Reads the whole file; false (nothing kept) when it cannot be opened or
    // read, or is larger than MaxFileBytes.
    bool setFileName(const QString& path);
    void stop();
    // After the thread ended: 0 when the camera reported the upload
    // finished, else the failing command's code, ERR_TRANSFER_TIMEOUT when
    // the camera never finished, or ERR_NOT_AVAILABLE when stopped.
    int result() const { return m_result; }

    // The piece that follows when remaining bytes are still to be sent.
    static int pieceSize(int remaining);

signals:
    void sigFwUpdateProgress(qint32 lParam, qint32 lStatus);

protected:
    void run() override;

private:
    // Sends the pieces; false when one failed or the thread was stopped.
    bool sendPieces();
    // Polls until the camera reports the end.
    void awaitFinish();

    ClImDrvCtrl* const m_ctrl;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_result{Pending};
    int m_size = 0;
    QByteArray m_data;
};

#endif
