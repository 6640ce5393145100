/*
 * Shows a busy indicator above a line of text that follows the exam logic. The first text and each
 * later change go through showText(), which keeps the label and the window title together.
 */
#include "app/home/waiting_dialog.h"

#include "app/home/exam_logic.h"
#include "framework/ui_scale.h"
#include "framework/widgets/busy_indicator.h"

#include <QLabel>
#include <QVBoxLayout>

WaitingDialog::WaitingDialog(ExamLogic* examLogic, QWidget* parent) : QWidget(parent), text(new QLabel(this))
{
    setObjectName(QStringLiteral("waitingDialog"));
    // Leaves the dialog's own background clear, so what lies behind it shows around the white
    // text.
    setAttribute(Qt::WA_TranslucentBackground);

    auto* indicator = new BusyIndicator(this);
    text->setObjectName(QStringLiteral("waitingText"));
    text->setTextFormat(Qt::PlainText);
    text->setAlignment(Qt::AlignCenter);
    QFont font = text->font();
    font.setPixelSize(UiScale::px(18));
    text->setFont(font);
    text->setStyleSheet(QStringLiteral("color: white; background: transparent;"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(UiScale::px(QMargins(24, 24, 24, 24)));
    layout->setSpacing(UiScale::px(16));
    layout->addWidget(indicator, 0, Qt::AlignHCenter);
    layout->addWidget(text, 0, Qt::AlignHCenter);

    // Without an exam logic the dialog still opens, with an empty label and the fallback title,
    // and follows nothing.
    showText(examLogic ? examLogic->loadingText() : QString());
    if (!examLogic)
        return;
    // With the label as context, the connection ends when the label is destroyed, so showText() is
    // not called on a dead one.
    connect(examLogic, &ExamLogic::loadingTextChanged, text,
            [this, examLogic] { showText(examLogic->loadingText()); });
}

void WaitingDialog::showText(const QString& loadingText)
{
    text->setText(loadingText);
    // The dialog is announced by what it says; its layer follows the title.
    setWindowTitle(loadingText.isEmpty() ? QStringLiteral("请稍候") : loadingText);
}

DialogOptions WaitingDialog::options()
{
    DialogOptions options;
    options.barrierDismissible = false;
    options.closeOnEscape = false;
    return options;
}
