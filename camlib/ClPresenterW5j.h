// The first-generation cameras with one pipe pair that send JPEG scan data
// without a header: the presenter puts the camera JPEG header in front and
// patches the frame size into it. Four models differ only in their name.
#ifndef CLPRESENTERW5J_H
#define CLPRESENTERW5J_H

#include "ClDeviceInfo.h"

// The 575 bytes put before the camera's scan data: SOI, two quantisation
// tables, the four typical Huffman tables and a 4:2:2 baseline frame header of
// 1024 x 768 (the only FF C0, at offset 556).
extern const unsigned char gpucJPEGHEAD_HED[575];

class ClPresenterW5j : public ClDeviceInfo {
    Q_OBJECT
public:
    static constexpr int JpegHeaderSize = 575;

    explicit ClPresenterW5j(int id, QObject* parent = nullptr);

    using ClDeviceInfo::open;
    int open() override;
    int CommandPresenter(int code, QVariant& argument) override;

protected:
    int setupEndpoint() override;
    int getPicture(QVariant& picture) override;
    int getModelName(QVariant& name) override;
    int getVersion(QVariant& versions) override;
    eENDPOINT* requestEndpoint(const QByteArray& packet, Reception& kind) override;
    eENDPOINT* replyEndpoint(const char* packet, int size, Reception& kind) override;

    // The model's name as the camera would report it.
    virtual QString modelName() const;
};

class ClPresenterD22t : public ClPresenterW5j {
    Q_OBJECT
public:
    explicit ClPresenterD22t(int id, QObject* parent = nullptr) : ClPresenterW5j(id, parent) {}

protected:
    QString modelName() const override;
};

class ClPresenterD64t : public ClPresenterW5j {
    Q_OBJECT
public:
    explicit ClPresenterD64t(int id, QObject* parent = nullptr) : ClPresenterW5j(id, parent) {}

protected:
    QString modelName() const override;
};

class ClPresenterD480 : public ClPresenterW5j {
    Q_OBJECT
public:
    explicit ClPresenterD480(int id, QObject* parent = nullptr) : ClPresenterW5j(id, parent) {}

protected:
    QString modelName() const override;
};

class ClPresenterHH7 : public ClPresenterW5j {
    Q_OBJECT
public:
    explicit ClPresenterHH7(int id, QObject* parent = nullptr) : ClPresenterW5j(id, parent) {}

protected:
    QString modelName() const override;
};

#endif
