#include "framework/widgets/first_frame.h"

#include "framework/clock.h"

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

    // The first paint came, or the wait for it ran out: later work runs at once.
    bool ended = false;

    void add(QObject* context, std::function<void()> then)
    {
        pending.push_back({QPointer<QObject>(context), std::move(then)});
    }

    void watch()
    {
        if (watching)
            return;
        watching = true;
        qApp->installEventFilter(this);
        // A window that is shown but never drawn (minimised, or hidden where the platform skips drawing it)
        // holds the work back no longer than this.
        connect(&giveUp, &ClockTimer::timeout, this, &Watcher::stopWatching);
        giveUp.start(std::chrono::seconds(1), true);
    }

    bool eventFilter(QObject* receiver, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && receiver->isWidgetType() &&
            static_cast<QWidget*>(receiver)->window() == parent())
            stopWatching();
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

    void stopWatching()
    {
        ended = true;
        watching = false;
        giveUp.stop();
        qApp->removeEventFilter(this);
        // Queued: the paint under way ends, and its frame is handed to the screen, first.
        QMetaObject::invokeMethod(this, &Watcher::runPending, Qt::QueuedConnection);
    }

    explicit Watcher(QWidget* window) : QObject(window) { setObjectName(name()); }

    bool watching = false;
    ClockTimer giveUp;
    std::vector<std::pair<QPointer<QObject>, std::function<void()>>> pending;
};

} // namespace

void FirstFrame::whenPainted(QWidget* window, QObject* context, std::function<void()> then)
{
    Watcher& watcher = Watcher::of(window);
    watcher.add(context, std::move(then));
    if (watcher.ended || !window->isVisible())
        QMetaObject::invokeMethod(&watcher, &Watcher::runPending, Qt::QueuedConnection);
    else {
        watcher.watch();
        // Asks for a paint, should the first one have come before the watch began.
        window->update();
    }
}
