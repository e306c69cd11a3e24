// First-generation command packets: one 32-byte little-endian packet out,
// one back, in both directions the same layout:
//   0 reserved0 (16)  2 reserved1 (16)  4 length (32, 24 in requests)
//   8 command (16)   10 always 0 (16)   12..28 param0..param4 (32 each)
#ifndef CLUSBCMD_H
#define CLUSBCMD_H

#include <QByteArray>
#include <QDataStream>
#include <QMetaType>
#include <QString>

class ClUsbCmd {
public:
    static constexpr int PacketSize = 32;

    ClUsbCmd();
    // reserved1 lands at packet offset 2 and reserved0 at offset 0.
    ClUsbCmd(unsigned short command, unsigned int param0, unsigned int param1, unsigned int param2,
             unsigned int param3, unsigned int param4, unsigned short reserved1, unsigned short reserved0,
             unsigned int length);
    // Parses size bytes of a packet; fields past the end of the data are 0.
    ClUsbCmd(const char* data, int size);
    virtual ~ClUsbCmd() = default;

    unsigned short getReserved0() const { return m_reserved0; }
    unsigned short getReserved1() const { return m_reserved1; }
    unsigned int getLength() const { return m_length; }
    unsigned short getCommand() const { return m_command; }
    // index 0 to 4; any other index reads 0 and is not written.
    unsigned int getParam(int index) const;
    void setParam(int index, unsigned int value);

    void setReserved0(unsigned short value) { m_reserved0 = value; }
    void setReserved1(unsigned short value) { m_reserved1 = value; }
    void setLength(unsigned int value) { m_length = value; }
    void setCommand(unsigned short value) { m_command = value; }

    // The 32 packet bytes.
    QByteArray toPacket() const;

private:
    unsigned short m_reserved0 = 0;
    unsigned short m_reserved1 = 0;
    unsigned int m_length = 24;
    unsigned short m_command = 0;
    unsigned int m_params[5] = {0, 0, 0, 0, 0};
};

Q_DECLARE_METATYPE(ClUsbCmd)

// Command classes differ from the base only in their constructors.
#define KIRO_V1_COMMAND_INT(Name, Code) \
    class Name : public ClUsbCmd { \
    public: \
        explicit Name(int value) : ClUsbCmd(Code, unsigned(value), 0, 0, 0, 0, 0, 0, 24) {} \
    };

KIRO_V1_COMMAND_INT(ClZoomCmd, 0xE0)
KIRO_V1_COMMAND_INT(ClIrisCmd, 0xE2)
KIRO_V1_COMMAND_INT(ClFocusCmd, 0xEA)
KIRO_V1_COMMAND_INT(ClRotationCmd, 0xEB)
KIRO_V1_COMMAND_INT(ClPosiNegaCmd, 0xEC)
KIRO_V1_COMMAND_INT(ClColorBWCmd, 0xED)
KIRO_V1_COMMAND_INT(ClSlowShutterCmd, 0xEE)
KIRO_V1_COMMAND_INT(ClImageModeCmd, 0xEF)
KIRO_V1_COMMAND_INT(ClMicroscopeModeCmd, 0xF0)
#undef KIRO_V1_COMMAND_INT

class ClAutoFocusCmd : public ClUsbCmd {
public:
    ClAutoFocusCmd() : ClUsbCmd(0xE1, 0, 0, 0, 0, 0, 0, 0, 24) {}
};

// Picture request; its reply brings the picture bytes.
class ClPictCmd : public ClUsbCmd {
public:
    ClPictCmd() : ClPictCmd(0) {}
    explicit ClPictCmd(int sizeSelector) : ClUsbCmd(0x808E, unsigned(sizeSelector), 0, 0, 0, 0, 0, 0, 24) {}
    ClPictCmd(const char* data, int size) : ClUsbCmd(data, size) {}

    QByteArray& getPicture() { return m_picture; }
    const QByteArray& getPicture() const { return m_picture; }

private:
    QByteArray m_picture;
};

// Both text queries answer with up to 20 characters in the parameter bytes.
class ClModelNameCmd : public ClUsbCmd {
public:
    ClModelNameCmd() : ClUsbCmd(0x8B10, 0, 0, 0, 0, 0, 0, 0, 24) {}
    const QString& getText() const { return m_text; }

private:
    friend QDataStream& operator>>(QDataStream&, ClModelNameCmd&);
    QString m_text;
};

class ClModelVerCmd : public ClUsbCmd {
public:
    ClModelVerCmd() : ClModelVerCmd(0) {}
    explicit ClModelVerCmd(int which) : ClUsbCmd(0x8B11, unsigned(which), 0, 0, 0, 0, 0, 0, 24) {}
    const QString& getText() const { return m_text; }

private:
    friend QDataStream& operator>>(QDataStream&, ClModelVerCmd&);
    QString m_text;
};

// Writes the 32-byte packet in one raw write.
QDataStream& operator<<(QDataStream& stream, const ClUsbCmd& command);
// Each reads one reply from the stream's device and reports through the
// stream's status: Ok, or ReadCorruptData when the device gave nothing
// (the object is then unchanged).
QDataStream& operator>>(QDataStream& stream, ClUsbCmd& command);
QDataStream& operator>>(QDataStream& stream, ClPictCmd& command);
QDataStream& operator>>(QDataStream& stream, ClModelNameCmd& command);
QDataStream& operator>>(QDataStream& stream, ClModelVerCmd& command);

#endif
