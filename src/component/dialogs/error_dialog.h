#pragma once

#include <QFrame>

// A modal alert: the title "错误", the text and an "OK" button that closes it; a click outside closes it too.
class ErrorDialog : public QFrame
{
    Q_OBJECT
public:
    explicit ErrorDialog(const QString& text, QWidget* parent = nullptr);
};
