#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

// Holds back the deferred deletion (deleteLater) of the objects it watches while it lives, as the event loop
// does when events queued before the deletion are still to be handled: a controller whose route has gone
// outlives it until then. Waiting in a test runs deferred deletions, so without the hold such a controller
// would be gone before the answer it waits for arrives. When the hold ends, the objects whose deletion
// was asked for are deleted.
class DeletionHold : public QObject
{
public:
    explicit DeletionHold(const QList<QObject*>& objects);
    ~DeletionHold() override;
    DeletionHold(const DeletionHold&) = delete;
    DeletionHold& operator=(const DeletionHold&) = delete;

    // Whether the object's deletion has been asked for (and held back) since the hold began.
    bool deletionAsked(const QObject* object) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QList<QPointer<QObject>> watched;
    QList<const QObject*> asked;
};
