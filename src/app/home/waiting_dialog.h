#pragma once

#include "framework/widgets/navigator.h"

#include <QWidget>

class ExamLogic;
class QLabel;

// The practice run's waiting dialog: no panel of its own, a spinning indicator above the controller's
// `loadingText` in white, centred over the barrier. It follows changes of the text.
class WaitingDialog : public QWidget
{
    Q_OBJECT
public:
    explicit WaitingDialog(ExamLogic* examLogic, QWidget* parent = nullptr);

    // Modal: neither a click outside nor Escape closes it; the run closes it when the wait ends.
    static DialogOptions options();

private:
    void showText(const QString& loadingText);

    QLabel* text;
};
