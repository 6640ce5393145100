#include "support/deletion_hold.h"

#include <QEvent>

DeletionHold::DeletionHold(const QList<QObject*>& objects)
{
    for (QObject* object : objects) {
        watched.append(object);
        object->installEventFilter(this);
    }
}

DeletionHold::~DeletionHold()
{
    for (const QPointer<QObject>& object : std::as_const(watched)) {
        if (!object)
            continue;
        object->removeEventFilter(this);
        // The deletion held back is not asked again: a newer Qt posts a second deleteLater no more.
        if (asked.contains(object.data()))
            delete object.data();
    }
}

bool DeletionHold::deletionAsked(const QObject* object) const
{
    return asked.contains(object);
}

bool DeletionHold::eventFilter(QObject* object, QEvent* event)
{
    if (event->type() != QEvent::DeferredDelete)
        return false;
    if (!asked.contains(object))
        asked.append(object);
    return true;
}
