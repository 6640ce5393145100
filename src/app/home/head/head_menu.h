#pragma once

#include "framework/widgets/navigator.h"

#include <QPointer>
#include <QWidget>

class HeadLogic;

// The header menu's content: a progress indicator while HeadLogic has no record, else the greeting panel with
// the logout button. It redraws on HeadLogic::changed and keeps its top right corner where the menu put it.
class HeadMenu : public QWidget
{
    Q_OBJECT
public:
    explicit HeadMenu(HeadLogic* logic, QWidget* parent = nullptr);

    // Where the menu lies: `top` below the window's top edge (the home screen gives where its header opens
    // it), near the right edge, over a transparent barrier.
    static DialogOptions options(int top);

private:
    void rebuild();
    QWidget* panel(const QString& userName);

    QPointer<HeadLogic> logic;
    QPointer<QWidget> body;
};
