// Second-generation command packets. As written (little-endian):
//   0 flags (8)  1 reserved (8)  2 command (16)
//   4 count of parameter bytes (32; FFFFFFFF for a null array)  8 the bytes
// A reply is read as 32 bytes: the same 8-byte header, then param0..param5.
#ifndef CLUSBCMDV2_H
#define CLUSBCMDV2_H

#include "ClUsbCmdV2Table.h"

#include <QByteArray>
#include <QDataStream>
#include <QMetaType>
#include <QString>
#include <QStringList>

class ClUsbCmdV2 {
public:
    static constexpr int ReplySize = 32;
    static constexpr int DefaultParamLength = 24;
    // Flag bits of packet byte 0.
    static constexpr unsigned char FlagCommand = 0x10;
    static constexpr unsigned char FlagData = 0x08;   // a transfer data request or chunk
    static constexpr unsigned char FlagLast = 0x04;   // with FlagData: the last chunk

    // Flags FlagCommand, command 0, 24 zero parameter bytes.
    ClUsbCmdV2();
    // params is shared, not copied.
    ClUsbCmdV2(unsigned short command, QByteArray& params, unsigned int paramLength, unsigned char reserved,
               unsigned char flags);
    // Parses the 8-byte header; params is left a null array. Fields past the
    // end of the data are 0.
    ClUsbCmdV2(const char* data, int size);
    virtual ~ClUsbCmdV2() = default;

    unsigned char getFlags() const { return m_flags; }
    void setFlags(unsigned char flags) { m_flags = flags; }
    unsigned char getReserved() const { return m_reserved; }
    void setReserved(unsigned char reserved) { m_reserved = reserved; }
    unsigned short getCommand() const { return m_command; }
    void setCommand(unsigned short command) { m_command = command; }
    // The parameter byte count as the command knows it; the packet's count
    // field comes from the bytes themselves.
    unsigned int getParamLength() const { return m_paramLength; }
    void setParamLength(unsigned int length) { m_paramLength = length; }

    QByteArray& getParam() { return m_params; }
    const QByteArray& getParam() const { return m_params; }
    // Shares params and takes its size as the parameter length; returns the size.
    int setParam(QByteArray& params);

    // The 32-bit value at byte 4 x n of the parameters; 0 where the bytes end
    // before it. The setters write nothing there.
    unsigned int getParam0() const { return paramAt(0); }
    unsigned int getParam1() const { return paramAt(1); }
    unsigned int getParam2() const { return paramAt(2); }
    unsigned int getParam3() const { return paramAt(3); }
    unsigned int getParam4() const { return paramAt(4); }
    unsigned int getParam5() const { return paramAt(5); }
    void setParam0(unsigned int value) { setParamAt(0, value); }
    void setParam1(unsigned int value) { setParamAt(1, value); }
    void setParam2(unsigned int value) { setParamAt(2, value); }
    void setParam3(unsigned int value) { setParamAt(3, value); }
    void setParam4(unsigned int value) { setParamAt(4, value); }
    void setParam5(unsigned int value) { setParamAt(5, value); }
    unsigned int paramAt(int index) const;
    void setParamAt(int index, unsigned int value);

    // Bytes of the written packet: 8 + the parameter bytes.
    int length() const;
    QByteArray toPacket() const;
    // The 32 bytes a reply is read over: header, parameter length, param0..param5.
    QByteArray toReplyBuffer() const;

protected:
    // Flags FlagCommand, 24 zero parameter bytes, param0 as given.
    explicit ClUsbCmdV2(unsigned short command, unsigned int param0 = 0);

private:
    unsigned int m_paramLength = DefaultParamLength;
    unsigned char m_flags = FlagCommand;
    unsigned char m_reserved = 0;
    unsigned short m_command = 0;
    QByteArray m_params;
};

Q_DECLARE_METATYPE(ClUsbCmdV2)

// One class body per kind of the command table.
#define KIRO_V2_CLASS_Plain(Name, Code) \
    class Name : public ClUsbCmdV2 { \
    public: \
        Name() : ClUsbCmdV2(Code) {} \
    };
#define KIRO_V2_CLASS_Query(Name, Code) KIRO_V2_CLASS_Plain(Name, Code)
#define KIRO_V2_CLASS_Setting(Name, Code) \
    class Name : public ClUsbCmdV2 { \
    public: \
        explicit Name(int value) : ClUsbCmdV2(Code, unsigned(value)) {} \
    };
#define KIRO_V2_CLASS_PAYLOAD(Name, Code, Type, Getter) \
    class Name : public ClUsbCmdV2 { \
    public: \
        Name() : ClUsbCmdV2(Code) {} \
        const Type& Getter() const { return m_payload; } \
    private: \
        friend QDataStream& operator>>(QDataStream&, Name&); \
        Type m_payload; \
    };
#define KIRO_V2_CLASS_VersionText(Name, Code) KIRO_V2_CLASS_PAYLOAD(Name, Code, QString, getText)
#define KIRO_V2_CLASS_NameText(Name, Code) KIRO_V2_CLASS_PAYLOAD(Name, Code, QString, getText)
#define KIRO_V2_CLASS_CodeBytes(Name, Code) KIRO_V2_CLASS_PAYLOAD(Name, Code, QByteArray, getCode)
#define KIRO_V2_CLASS_ModeList(Name, Code) KIRO_V2_CLASS_PAYLOAD(Name, Code, QStringList, getModeList)
// Upload progress, meaningful only after a successful read.
#define KIRO_V2_CLASS_Progress(Name, Code) \
    class Name : public ClUsbCmdV2 { \
    public: \
        Name() : ClUsbCmdV2(Code) {} \
        quint16 getProgressTotal() const { return m_progressTotal; } \
        quint16 getProgressDone() const { return m_progressDone; } \
        quint32 getProgressState() const { return m_progressState; } \
    private: \
        friend QDataStream& operator>>(QDataStream&, Name&); \
        quint16 m_progressTotal = 0; \
        quint16 m_progressDone = 0; \
        quint32 m_progressState = 0; \
    };
// The transfer commands: () leaves every parameter 0; the (int) forms put
// in what the camera expects, whatever they are given.
#define KIRO_V2_CLASS_TRANSFER(Name, Code, Getter, IntParam0, IntParam2) \
    class Name : public ClUsbCmdV2 { \
    public: \
        Name() : ClUsbCmdV2(Code) {} \
        explicit Name(int) : ClUsbCmdV2(Code, IntParam0) { setParam2(IntParam2); } \
        Name(const char* data, int size) : ClUsbCmdV2(data, size) {} \
        QByteArray& Getter() { return m_bytes; } \
        const QByteArray& Getter() const { return m_bytes; } \
    private: \
        QByteArray m_bytes; \
    };
#define KIRO_V2_CLASS_Picture(Name, Code) KIRO_V2_CLASS_TRANSFER(Name, Code, getPicture, 100, 0)
#define KIRO_V2_CLASS_StartStream(Name, Code) KIRO_V2_CLASS_TRANSFER(Name, Code, getStream, 0, 10)
#define KIRO_V2_CLASS_StopStream(Name, Code) KIRO_V2_CLASS_TRANSFER(Name, Code, getStream, 0, 0)

#define KIRO_V2_CLASS(Name, Code, Kind) KIRO_V2_CLASS_##Kind(Name, Code)
KIRO_V2_COMMANDS(KIRO_V2_CLASS)
#undef KIRO_V2_CLASS

// Writes the packet in one raw write.
QDataStream& operator<<(QDataStream& stream, const ClUsbCmdV2& command);

// Each reads one reply from the stream's device and reports through the
// stream's status: Ok, or ReadCorruptData when the device gave too little
// (the object is then unchanged). The typed forms fill their payloads.
QDataStream& operator>>(QDataStream& stream, ClUsbCmdV2& command);
QDataStream& operator>>(QDataStream& stream, ClSHVerCmdV2& command);
QDataStream& operator>>(QDataStream& stream, ClLensVerCmdV2& command);
QDataStream& operator>>(QDataStream& stream, ClFPGAVerCmdV2& command);
QDataStream& operator>>(QDataStream& stream, ClModelNameCmdV2& command);
QDataStream& operator>>(QDataStream& stream, ClProductCodeCmdV2& command);
QDataStream& operator>>(QDataStream& stream, ClCurrentModeCmdV2& command);
QDataStream& operator>>(QDataStream& stream, ClUpFwFileCmdV2& command);
QDataStream& operator>>(QDataStream& stream, ClStartStreamCmdV2& command);
QDataStream& operator>>(QDataStream& stream, ClStopStreamCmdV2& command);
QDataStream& operator>>(QDataStream& stream, ClPictCmdV2& command);

#endif
