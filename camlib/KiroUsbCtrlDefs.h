// Result codes, shared enumerations and the export macro of the camera control library.
#ifndef KIROUSBCTRLDEFS_H
#define KIROUSBCTRLDEFS_H

#include <QMetaType>

// The library is built with hidden symbols; only what carries this macro is
// reachable by a program that loads it.
#define KIRO_EXPORT __attribute__((visibility("default")))

// Every operation of the library returns 0 or one of these.
enum {
    ERR_NOT_OPENED = -1,
    ERR_NOT_INITIALIZED = -2,
    ERR_ALREADY_OPENED = -3,
    ERR_NO_IMAGE = -4,
    ERR_NO_MEMORY = -5,
    ERR_OPEN_FAILED = -6,
    ERR_BAD_PARAMETER = -7,
    ERR_NOT_AVAILABLE = -9,
    ERR_FATAL = -10,
    ERR_DECODE_FAILED = -11,
    ERR_WRONG_RESULT = -13,
    ERR_TRANSFER_FAILED = -14,
    ERR_TRANSFER_TIMEOUT = -15,
    ERR_UNSUPPORTED = -255
};

// What a capture or a stream delivers.
enum eKINDSTREAM {
    KIND_STREAM_JPEG = 0,     // first-generation JPEG pictures
    KIND_STREAM_RAW = 1,      // the same, decoded to an image
    KIND_STREAM_JPEG_V2 = 2,  // second-generation JPEG pictures
    KIND_STREAM_RAW_V2 = 3    // the same, decoded to an image
};

// Picture size selector: 1 to 3 pick one of the camera's sizes.
enum eKINDRECTID {
    KIND_RECT_1 = 1,
    KIND_RECT_2 = 2,
    KIND_RECT_3 = 3,
    KIND_RECT_CURRENT = 4     // whatever size the camera is set to
};

// Pipe selector of a presenter.
enum eENDPOINT {
    EP_BULK_OUT_1 = 0,
    EP_BULK_IN_1 = 1,
    EP_BULK_OUT_2 = 2,
    EP_BULK_IN_2 = 3
};

// The capture parameters, passed by value: picture size selector, then the
// JPEG quality (0 or less: 80).
struct _stParameter {
    qint32 lRectId;
    qint32 lQuality;
};

Q_DECLARE_METATYPE(eKINDSTREAM)
Q_DECLARE_METATYPE(eKINDRECTID)

#endif
