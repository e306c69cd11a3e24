// The first-generation cameras with two pipe pairs: commands on the first,
// pictures (complete JPEGs) on the second. Which pair a transfer takes
// follows the code being carried out.
#ifndef CLPRESENTERW5QX_H
#define CLPRESENTERW5QX_H

#include "ClDeviceInfo.h"

class ClPresenterW5qx : public ClDeviceInfo {
    Q_OBJECT
public:
    explicit ClPresenterW5qx(int id, QObject* parent = nullptr);

    using ClDeviceInfo::open;
    int open() override;
    int CommandPresenter(int code, QVariant& argument) override;

protected:
    int setupEndpoint() override;
    int getPicture(QVariant& argument) override;
    int getModelName(QVariant& name) override;
    int getVersion(QVariant& versions) override;
    eENDPOINT* requestEndpoint(const QByteArray& packet, Reception& kind) override;
    eENDPOINT* replyEndpoint(const char* packet, int size, Reception& kind) override;

    int m_lastCode = 0;
};

#endif
