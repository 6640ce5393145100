#pragma once

#include <QFrame>
#include <functional>

// A yes/no question over the screen. Opened by kind (Shell::openDialog); a click outside or Escape closes it
// without an answer.
struct ConfirmDialogRequest
{
    QString title;
    QString question;
    // Called with true for "是" and false for "否", after the dialog has closed.
    std::function<void(bool yes)> answered;
};

// The confirm dialog, with corners of radius 15: the title, the question in an area 400 wide, and the
// buttons "是" (white on blue) and "否" (dark on light grey), 120 by 45 each, spread evenly.
class ConfirmDialog : public QFrame
{
    Q_OBJECT
public:
    explicit ConfirmDialog(ConfirmDialogRequest request, QWidget* parent = nullptr);

private:
    void answer(bool yes);

    ConfirmDialogRequest request;
};
