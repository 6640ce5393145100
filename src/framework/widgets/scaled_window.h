#pragma once

#include <QGraphicsView>

// The window on a screen smaller than its fixed layout where Qt's own scaling would need a device pixel ratio
// below 1 (WindowFit::plan), which Qt 6.4 cannot draw: the content (a top-level widget of the layout's size)
// is drawn, and takes its input, through a view scaled down by one factor, so the whole window fits and its
// layout stays the same.
class ScaledWindow : public QGraphicsView
{
    Q_OBJECT
public:
    // Takes `content` (a widget without parent) into the view's scene; the view owns it from then on.
    ScaledWindow(QWidget* content, double factor);

    // As the unscaled window: back to a normal window, fixed at the scaled size, centred, shown and focused.
    void applyWindowOptions();
};
