#pragma once

#include <QPointer>
#include <QWidget>

// Keyboard use of one window. Enter presses the focused button as Space does (Qt leaves Enter to the default
// button of a native dialog, and the dialogs here are drawn inside the window). While the keyboard is in use
// a ring in the palette's highlight colour marks the focused control, whatever the control's own style (in a
// grid, the current cell); a click hides it again. Text fields show their own focus, so they get no ring.
class KeyboardSupport : public QWidget
{
    Q_OBJECT
public:
    explicit KeyboardSupport(QWidget* window);

    // The control (or a grid's cell) the ring is drawn around, or none while no ring shows.
    QWidget* ringTarget() const;
    // The ring's rectangle in the window.
    QRect ringRect() const { return ring; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent*) override;

private:
    bool pressFocusedButton(QObject* receiver, const QKeyEvent* key) const;
    void follow(QWidget* focused);
    void place();

    QPointer<QWidget> target;
    QMetaObject::Connection cellMoves;
    bool keyboardInUse = false;
    QRect ring;
};
