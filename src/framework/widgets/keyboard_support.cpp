/*
 * Draws a focus ring on a mouse-transparent widget stretched over the window. An application-wide
 * event filter and QApplication::focusChanged drive it: key presses and clicks switch the ring on
 * and off, focus changes and grid cell moves pick the target, and place() turns that state into a
 * rectangle for paintEvent() to draw. The same filter turns Enter into a click on the focused
 * button.
 */
#include "framework/widgets/keyboard_support.h"

#include "framework/ui_scale.h"
#include "framework/widgets/accessibility.h"
#include "framework/widgets/widget_grid.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>

namespace {
constexpr int ringWidth = 2;
constexpr int ringGap = 2; // between the control and the ring

bool showsOwnFocus(const QWidget* widget)
{
    // Editable line edits and text editors set this attribute, so it finds text fields without
    // naming their classes.
    return widget->testAttribute(Qt::WA_InputMethodEnabled);
}
} // namespace

KeyboardSupport::KeyboardSupport(QWidget* window) : QWidget(window)
{
    setObjectName(QStringLiteral("focusRing"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    Accessibility::markDecorative(this);
    setGeometry(window->rect());
    // On the application, because a filter on the window alone would not see the events delivered
    // to its children.
    qApp->installEventFilter(this);
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { follow(now); });
}

void KeyboardSupport::follow(QWidget* focused)
{
    // Without this, a grid that has lost the focus could still pull the ring back to its own cell.
    disconnect(cellMoves);
    target = focused;
    if (auto* grid = qobject_cast<WidgetGrid*>(focused)) {
        // In a grid the keyboard is on a cell: the ring goes round the widget that marks it wherever the keys
        // move.
        const auto ringCurrentCell = [this, grid] {
            target = grid->currentCellWidget();
            place();
        };
        cellMoves = connect(grid, &WidgetGrid::currentCellChanged, this, ringCurrentCell);
        ringCurrentCell();
        return;
    }
    place();
}

QWidget* KeyboardSupport::ringTarget() const
{
    return ring.isEmpty() ? nullptr : target.data();
}

bool KeyboardSupport::pressFocusedButton(QObject* receiver, const QKeyEvent* key) const
{
    // Keypad Enter carries KeypadModifier, so that one is let through. An ignored key press goes
    // on to the parent widgets and passes the filter again there; the focus check rejects those
    // deliveries.
    if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) ||
        (key->modifiers() & ~Qt::KeypadModifier) || receiver != QApplication::focusWidget())
        return false;
    auto* button = qobject_cast<QAbstractButton*>(receiver);
    if (!button || !button->isEnabled() || button->window() != parentWidget())
        return false;
    // A push button that Qt already presses on Enter.
    if (const auto* push = qobject_cast<QPushButton*>(button);
        push && (push->autoDefault() || push->isDefault()))
        return false;
    // A held key clicks once; its repeats are still consumed by the return below.
    if (!key->isAutoRepeat())
        button->click();
    return true;
}

bool KeyboardSupport::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
        if (watched->isWidgetType() && static_cast<QWidget*>(watched)->window() == parentWidget()) {
            if (!keyboardInUse) {
                keyboardInUse = true;
                place();
            }
            if (pressFocusedButton(watched, static_cast<QKeyEvent*>(event)))
                return true;
        }
        break;
    case QEvent::MouseButtonPress:
        if (keyboardInUse && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->window() == parentWidget()) {
            keyboardInUse = false;
            place();
        }
        break;
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
        // No layout manages this widget, so it copies the window's size here.
        if (watched == parentWidget() && event->type() == QEvent::Resize)
            setGeometry(parentWidget()->rect());
        // Moving an ancestor, as scrolling does, shifts the target within the window without
        // sending the target a Move event.
        if (target && watched->isWidgetType() &&
            (watched == target || static_cast<QWidget*>(watched)->isAncestorOf(target)))
            place();
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void KeyboardSupport::place()
{
    QRect next;
    if (keyboardInUse && target && target->window() == parentWidget() && target->isVisible() &&
        !showsOwnFocus(target)) {
        // Only the part of the control that is not scrolled or clipped away.
        const QRect visible = target->visibleRegion().boundingRect();
        // If both lengths scale to themselves, this is 4: a control of 100 by 30 gets a ring of
        // 108 by 38.
        const int around = UiScale::px(ringGap) + UiScale::px(ringWidth);
        if (!visible.isEmpty())
            next = QRect(target->mapTo(parentWidget(), visible.topLeft()), visible.size())
                       .adjusted(-around, -around, around, around);
    }
    if (next == ring)
        return;
    ring = next;
    if (!ring.isEmpty())
        raise();
    update();
}

void KeyboardSupport::paintEvent(QPaintEvent*)
{
    if (ring.isEmpty())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal width = UiScale::px(qreal(ringWidth));
    painter.setPen(QPen(palette().color(QPalette::Highlight), width));
    painter.setBrush(Qt::NoBrush);
    // A stroke straddles its path, so half the pen width is taken off to keep the line inside the
    // rectangle.
    const qreal half = width / 2;
    painter.drawRoundedRect(QRectF(ring).adjusted(half, half, -half, -half), UiScale::px(4.0),
                            UiScale::px(4.0));
}
