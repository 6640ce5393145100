#pragma once

#include <QMetaType>
#include <QString>

// One line of the operation log: what the teacher did and when ("HH:mm:ss", local time).
struct OperationLog
{
    Q_GADGET
    Q_PROPERTY(QString message MEMBER message)
    Q_PROPERTY(QString time MEMBER time)
public:
    QString message;
    QString time;

    friend bool operator==(const OperationLog&, const OperationLog&) = default;
};

Q_DECLARE_METATYPE(OperationLog)
