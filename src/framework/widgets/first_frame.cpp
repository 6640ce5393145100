#include "framework/widgets/first_frame.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>

namespace {

// Lives on the window; watches every paint in the application until the window's first one.
class Watcher : public QObject
{
public:
    static Watcher& of(QWidget* window)
    {
        if (auto* existing = window->findChild<Watcher*>(name(), Qt::FindDirectChildrenOnly))
            return *existing;
        return *new Watcher(window);
    }

    bool painted = false;

    void add(QObject* context, std::function<void()> then)
    {
        pending.push_back({QPointer<QObject>(context), std::move(then)});
    }

    void watch()
    {
        if (!watching)
            qApp->installEventFilter(this);
        watching = true;
    }

    bool eventFilter(QObject* receiver, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && receiver->isWidgetType() &&
            static_cast<QWidget*>(receiver)->window() == parent()) {
            painted = true;
            watching = false;
            qApp->removeEventFilter(this);
            // Queued: the paint under way ends, and its frame is handed to the screen, first.
            QMetaObject::invokeMethod(this, &Watcher::runPending, Qt::QueuedConnection);
        }
        return false;
    }

    void runPending()
    {
        for (auto& [context, then] : std::exchange(pending, {}))
            if (context)
                then();
    }

private:
    static QString name() { return QStringLiteral("firstFrameWatcher"); }

    explicit Watcher(QWidget* window) : QObject(window) { setObjectName(name()); }

    bool watching = false;
    std::vector<std::pair<QPointer<QObject>, std::function<void()>>> pending;
};

} // namespace

void FirstFrame::whenPainted(QWidget* window, QObject* context, std::function<void()> then)
{
    Watcher& watcher = Watcher::of(window);
    watcher.add(context, std::move(then));
    if (watcher.painted || !window->isVisible())
        QMetaObject::invokeMethod(&watcher, &Watcher::runPending, Qt::QueuedConnection);
    else
        watcher.watch();
}
