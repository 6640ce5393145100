/*
 * Plays a one-time entrance on a widget. An event filter owned by the view waits for its first
 * Show event, then runs a fade and a slide side by side.
 */
#include "ex/ex_anim.h"

#include "framework/ui_scale.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QWidget>

namespace {
class EntranceAnimation : public QObject
{
public:
    explicit EntranceAnimation(QWidget* view) : QObject(view), view(view) { view->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // `started` keeps a later hide and show from replaying the entrance.
        if (watched == view && event->type() == QEvent::Show && !started) {
            started = true;
            start();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void start()
    {
        auto* opacity = new QGraphicsOpacityEffect(view);
        opacity->setOpacity(0.0);
        view->setGraphicsEffect(opacity);
        auto* group = new QParallelAnimationGroup(view);
        auto* fade = new QPropertyAnimation(opacity, "opacity", group);
        fade->setDuration(300);
        fade->setStartValue(0.0);
        fade->setEndValue(1.0);
        auto* move = new QPropertyAnimation(view, "pos", group);
        move->setDuration(300);
        // Read at show time, so the view must already be in its place: at x = 100, with px(16)
        // giving 16, it slides from 84 to 100.
        move->setStartValue(view->pos() - QPoint(UiScale::px(16), 0));
        move->setEndValue(view->pos());
        group->addAnimation(fade);
        group->addAnimation(move);
        // Nothing else keeps the group, so it deletes itself and both animations at the end.
        group->start(QAbstractAnimation::DeleteWhenStopped);
    }

    QWidget* view;
    bool started = false;
};
} // namespace

QWidget* ExAnim::toFadeInWithMoveX(QWidget* view)
{
    new EntranceAnimation(view);
    return view;
}
