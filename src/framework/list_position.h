#pragma once

#include <QEasingCurve>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <chrono>

// Moves a list view that its controller does not know: the view attaches itself and performs each scroll
// request (bring item `index` to `alignment` of the viewport, 0 top .. 1 bottom, animated over `duration`
// along `curve`). Without an attached view a request does nothing.
class ListPositionController : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // One view at a time; the controller lets go of it when it is destroyed.
    void attach(QObject* view) { attachedView = view; }
    void detach() { attachedView.clear(); }
    bool isAttached() const { return !attachedView.isNull(); }

    // The standard ease-in-out curve (cubic Bézier 0.42, 0, 0.58, 1).
    static QEasingCurve easeInOut()
    {
        QEasingCurve curve(QEasingCurve::BezierSpline);
        curve.addCubicBezierSegment(QPointF(0.42, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
        return curve;
    }

    void scrollTo(int index, double alignment, std::chrono::milliseconds duration, const QEasingCurve& curve)
    {
        if (isAttached())
            Q_EMIT scrollRequested(index, alignment, int(duration.count()), curve);
    }

Q_SIGNALS:
    void scrollRequested(int index, double alignment, int durationMs, const QEasingCurve& curve);

private:
    QPointer<QObject> attachedView;
};
