#pragma once

#include <QFrame>
#include <functional>

// The confirm dialog, a yes/no question over the screen, with corners of radius 15: the title, the question
// in an area 400 wide, and the buttons "是" (white on blue) and "否" (dark on light grey), 120 by 45 each,
// spread evenly. A click outside or Escape closes it without an answer. `answered` is called with true for
// "是" and false for "否", after the dialog has closed.
class ConfirmDialog : public QFrame
{
    Q_OBJECT
public:
    ConfirmDialog(const QString& title, const QString& question, std::function<void(bool yes)> answered,
                  QWidget* parent = nullptr);

private:
    void answer(bool yes);

    std::function<void(bool yes)> answered;
};
