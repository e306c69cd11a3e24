// Second-generation uploads (codes 700 to 702), queries (800 to 806), the
// model name and product code writes (811, 812) and the clock (810).
#include "ClPresenterW83.h"

#include "ClUsbCmdV2.h"

#include <QDataStream>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QtEndian>

namespace {

// Month lengths indexed 1 to 12; entry 0 only fills the slot so that month numbers index the table
// directly.
const int gpiNormalDays[13] = {-1, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
const int gpiLeapDays[13] = {-1, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

constexpr quint32 SecondsPerDay = 86400;
// Room for the file name in the image file information.
constexpr int FileNameBytes = 256;

// Appends the four bytes of value, most significant first.
void appendBigEndian(QByteArray& out, quint32 value)
{
    char bytes[4];
    qToBigEndian<quint32>(value, bytes);
    out.append(bytes, 4);
}

// A file time as year and the number written as MMddhhmmss; 0 and 0 when
// the file system does not give it.
void appendTime(QByteArray& out, const QDateTime& time)
{
    // An invalid time still writes 8 bytes, so every later field keeps its offset.
    if (!time.isValid()) {
        appendBigEndian(out, 0);
        appendBigEndian(out, 0);
        return;
    }
    appendBigEndian(out, quint32(time.date().year()));
    // For example, 14 March 09:05:07 gives "0314090507", written as 314090507. The largest value,
    // 1231235959, fits in 32 bits.
    appendBigEndian(out, time.toString(QStringLiteral("MMddhhmmss")).toUInt());
}

}

// Uppercases the name and takes the last 3 characters as the extension and all but the last 4 as
// the stem. A stem longer than 7 is cut to 7 and marked; for example, "scan1.png" stays whole as
// "SCAN1.PNG".
QString ClPresenterW83::shortName(const QString& fileName)
{
    const QString upper = fileName.toUpper();
    QString stem = upper.left(qMax(0, upper.size() - 4));
    if (stem.size() > 7)
        stem = stem.left(7) + QLatin1Char('~');
    return stem + QLatin1Char('.') + upper.right(3);
}

// Lays out, in order: the number, the low size word, a 1, then creation, last read and
// modification times (8 bytes each), then the size as high and low words, the short name with its
// length, a 0, the name's character count and a 256-byte name field.
QByteArray ClPresenterW83::imageFileInfo(const QString& path, int number)
{
    const QFileInfo info(path);
    const quint64 size = quint64(info.size());
    QByteArray out;
    // The number and the low size word go in little-endian; everything after
    // them big-endian.
    char word[4];
    qToLittleEndian<quint32>(quint32(number), word);
    out.append(word, 4);
    // Only the low 32 bits of the size go here; the full 64 bits follow big-endian further on.
    qToLittleEndian<quint32>(quint32(size), word);
    out.append(word, 4);
    appendBigEndian(out, 1);
    appendTime(out, info.birthTime());
    appendTime(out, info.lastRead());
    appendTime(out, info.lastModified());
    appendBigEndian(out, quint32(size >> 32));
    appendBigEndian(out, quint32(size));
    const QString fileName = info.fileName();
    const QByteArray shortBytes = shortName(fileName).toLatin1();
    // The count includes the terminating zero byte appended two lines below.
    appendBigEndian(out, quint32(shortBytes.size() + 1));
    out.append(shortBytes);
    out.append('\0');
    appendBigEndian(out, 0);
    // Counts QString characters, not UTF-8 bytes.
    appendBigEndian(out, quint32(fileName.size()));
    const QByteArray utf8 = fileName.toUtf8();
    QByteArray name(FileNameBytes, '\0');
    // Copies the first min(character count, 256) UTF-8 bytes; the rest of the field stays zero.
    for (int i = 0; i < qMin(fileName.size(), FileNameBytes) && i < utf8.size(); ++i)
        name[i] = utf8[i];
    out.append(name);
    return out;
}

int ClPresenterW83::sendImgFileInfoCmdV2(QVariant& argument)
{
    // Reset before the argument checks, so any failure leaves the kind at 0.
    m_uploadKind = 0;
    const QStringList list = argument.toStringList();
    // The list needs the path first and the image number second; further entries are ignored.
    if (argument.userType() != QMetaType::QStringList || list.size() < 2)
        return ERR_NOT_AVAILABLE;
    const QString path = list.at(0);
    QFile file(path);
    // The file is opened only to prove it is readable; its size is taken afterwards from
    // QFileInfo.
    if (!file.open(QIODevice::ReadOnly))
        return ERR_NOT_AVAILABLE;
    file.close();

    const int number = list.at(1).toInt();
    QByteArray info = imageFileInfo(path, number);
    ClUpImgFileCmdV2 request;
    request.setParam(info);
    const qint64 size = QFileInfo(path).size();
    request.setParam0(unsigned(number));
    // param1 gets only the low 32 bits of the size.
    request.setParam1(quint32(size));
    ClUpImgFileCmdV2 reply;
    const bool exchanged = exchange(request, reply);
    return announce(exchanged, reply.getParam0(), path, size);
}

int ClPresenterW83::sendFwFileInfoCmdV2(QVariant& argument)
{
    const QStringList list = argument.toStringList();
    // Unlike the image path, this one needs exactly two entries, and the kind is reset only once
    // they pass.
    if (argument.userType() != QMetaType::QStringList || list.size() != 2)
        return ERR_NOT_AVAILABLE;
    m_uploadKind = 0;
    const QString path = list.at(0);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return ERR_NOT_AVAILABLE;
    const qint64 size = file.size();
    file.close();

    ClUpFwFileCmdV2 request;
    request.setParam0(quint32(size));
    request.setParam1(unsigned(list.at(1).toInt()));
    ClUpFwFileCmdV2 reply;
    const bool exchanged = exchange(request, reply);
    return announce(exchanged, reply.getParam0(), path, size);
}

// On a successful exchange, stores what the upload chunks need: the camera's transfer id, the path
// and the size. The kind becomes the code in m_lastCode, which ties the upload to the announcement
// that opened it.
int ClPresenterW83::announce(bool exchanged, quint32 transferId, const QString& path, qint64 size)
{
    if (!exchanged)
        return ERR_NOT_AVAILABLE;
    m_transferId = transferId;
    m_uploadFilePath = path;
    m_uploadFileSize = size;
    m_uploadKind = m_lastCode;
    return 0;
}

int ClPresenterW83::uploadFileCmdV2(QVariant& argument)
{
    // A non-byte-array argument does nothing and returns 0. An empty byte array polls the upload
    // state instead of sending.
    if (argument.userType() != QMetaType::QByteArray)
        return 0;
    const QByteArray chunk = argument.toByteArray();
    return chunk.isEmpty() ? pollUpload() : sendChunk(chunk);
}

int ClPresenterW83::sendChunk(const QByteArray& chunk)
{
    // 24 bytes of parameters come before the data: the transfer id, little-endian, in the first
    // four, and zeros after it.
    QByteArray params(24, '\0');
    qToLittleEndian<quint32>(m_transferId, params.data());
    params.append(chunk);
    ClUpFwFileCmdV2 request;
    request.setParam(params);
    // Marks the chunk last when it reaches or passes the file size. For example, with size 1000,
    // 800 already sent and a 200-byte chunk, 1000 - 800 - 200 = 0, so the chunk is last.
    const bool last = m_uploadFileSize - m_bytesSent - chunk.size() <= 0;
    request.setFlags(ClUsbCmdV2::FlagCommand | ClUsbCmdV2::FlagData | (last ? ClUsbCmdV2::FlagLast : 0));
    ClUpFwFileCmdV2 reply;
    if (!exchange(request, reply)) {
        emit sigFwUpdateProgress(0, -1);
        return ERR_NOT_AVAILABLE;
    }
    m_bytesSent += chunk.size();
    // For example, 524160 bytes sent of 1048320 gives 50.
    m_percent = m_uploadFileSize > 0 ? int(m_bytesSent * 100 / m_uploadFileSize) : 0;
    // Reported one chunk early: 0 once what is left fits in a chunk of this size.
    m_more = m_uploadFileSize - m_bytesSent - chunk.size() <= 0 ? 0 : 1;
    emit sigFwUpdateProgress(m_percent, m_more);
    // Only the first chunk after an image announcement takes the second pair.
    m_uploadKind = 0;
    return 0;
}

// Reads one status reply. A negative state is a failure, a positive one means the camera is still
// busy (returns 0), and 0 means finished. Finishing resets the counters and returns 1, the value
// the sending thread waits for.
int ClPresenterW83::pollUpload()
{
    ClUpFwFileCmdV2 reply;
    QDataStream stream(this);
    stream >> reply;
    if (stream.status() != QDataStream::Ok) {
        emit sigFwUpdateProgress(0, -1);
        return ERR_NOT_AVAILABLE;
    }
    const int total = reply.getProgressTotal();
    const int done = reply.getProgressDone();
    // Gives 0 when either count is 0, so a zero total never divides.
    m_percent = total != 0 && done != 0 ? done * 100 / total : 0;
    m_more = int(reply.getProgressState());
    emit sigFwUpdateProgress(m_percent, m_more);
    if (m_more < 0)
        return ERR_NOT_AVAILABLE;
    if (m_more > 0) {
        m_uploadKind = 0;
        return 0;
    }
    m_bytesSent = 0;
    m_percent = 0;
    m_more = 1;
    return 1;
}

int ClPresenterW83::getModelNameV2(QVariant& argument)
{
    // The argument becomes the reply's text.
    return queryV2<ClModelNameCmdV2>(argument, [](const ClModelNameCmdV2& reply) { return reply.getText(); });
}

int ClPresenterW83::getSHVersionV2(QVariant& argument)
{
    // Each version query prefixes the reply's text with the part it names.
    return queryV2<ClSHVerCmdV2>(
        argument, [](const ClSHVerCmdV2& reply) { return QStringLiteral("Camera Head ") + reply.getText(); });
}

int ClPresenterW83::getLensVersionV2(QVariant& argument)
{
    return queryV2<ClLensVerCmdV2>(
        argument, [](const ClLensVerCmdV2& reply) { return QStringLiteral("Camera Main ") + reply.getText(); });
}

int ClPresenterW83::getFPGAVersionV2(QVariant& argument)
{
    return queryV2<ClFPGAVerCmdV2>(
        argument, [](const ClFPGAVerCmdV2& reply) { return QStringLiteral("Camera Engine ") + reply.getText(); });
}

// Runs the three version queries in order, each writing into the argument. The first failure
// returns its code with the argument left as the last success set it; otherwise the argument
// becomes the list of three labeled strings.
int ClPresenterW83::getVersionV2(QVariant& argument)
{
    QStringList versions;
    for (int (ClPresenterW83::*query)(QVariant&) :
         {&ClPresenterW83::getSHVersionV2, &ClPresenterW83::getLensVersionV2, &ClPresenterW83::getFPGAVersionV2}) {
        const int result = (this->*query)(argument);
        if (result != 0)
            return result;
        versions << argument.toString();
    }
    argument = versions;
    return 0;
}

int ClPresenterW83::getProductCodeV2(QVariant& argument)
{
    return queryV2<ClProductCodeCmdV2>(argument, [](const ClProductCodeCmdV2& reply) { return reply.getCode(); });
}

int ClPresenterW83::getCurrentModeV2(QVariant& argument)
{
    return queryV2<ClCurrentModeCmdV2>(argument,
                                       [](const ClCurrentModeCmdV2& reply) { return reply.getModeList(); });
}

int ClPresenterW83::isLeapYear(unsigned long year)
{
    // For example, 2000 gives 0 and 1900 gives -1.
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0 ? 0 : -1;
}

quint32 ClPresenterW83::secondsSince2000(const QDateTime& when)
{
    const QDate date = when.date();
    const QTime time = when.time();
    // Starts with the time of day plus whole days before today in this month; the months and years
    // before it are added below.
    quint32 seconds = quint32(time.second() + 60 * time.minute() + 3600 * time.hour())
                      + SecondsPerDay * quint32(date.day() - 1);
    const int year = date.year();
    const int* days = isLeapYear(ulong(year)) == 0 ? gpiLeapDays : gpiNormalDays;
    for (int month = 1; month < date.month(); ++month)
        seconds += SecondsPerDay * quint32(days[month]);
    // For example, 2001-03-01 00:00:00 gives 59 days for January and February plus 366 for 2000.
    // That is 425 × 86400 = 36720000. The 32-bit sum wraps from February 2136.
    for (int y = 2000; y < year; ++y) {
        const int* yearDays = isLeapYear(ulong(y)) == 0 ? gpiLeapDays : gpiNormalDays;
        for (int month = 1; month <= 12; ++month)
            seconds += SecondsPerDay * quint32(yearDays[month]);
    }
    return seconds;
}

int ClPresenterW83::setSystemTimeV2(QVariant& argument)
{
    // Needs a valid QDateTime. The argument then becomes the reply's command field.
    if (argument.userType() != QMetaType::QDateTime || !argument.toDateTime().isValid())
        return ERR_NOT_AVAILABLE;
    ClSysTimeCmdV2 request;
    request.setParam0(secondsSince2000(argument.toDateTime()));
    ClSysTimeCmdV2 reply;
    if (!exchange(request, reply))
        return ERR_NOT_AVAILABLE;
    argument = int(reply.getCommand());
    return 0;
}

int ClPresenterW83::setModelNameV2(QVariant& argument)
{
    // Both writes go through sendBytesV2 and differ only in the command type.
    return sendBytesV2<ClModelNameSetCmdV2>(argument);
}

int ClPresenterW83::setProductCodeV2(QVariant& argument)
{
    return sendBytesV2<ClProductCodeSetCmdV2>(argument);
}
