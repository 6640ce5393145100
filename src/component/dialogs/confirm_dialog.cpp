/*
 * A question and two buttons are laid out in a frame, and the choice goes back through a callback.
 * Both buttons lead to answer(), which closes the dialog's route through the Navigator and then
 * calls the callback with the choice. Closing the dialog in another way does not pass through
 * answer(), so the callback is not called then.
 */
#include "component/dialogs/confirm_dialog.h"

#include "framework/ui_scale.h"
#include "framework/widgets/navigator.h"
#include "framework/widgets/text_label.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// Makes a button without behaviour; the caller connects it. The size and the style sheet both pass
// through UiScale, so text and box grow together.
QPushButton* answerButton(const QString& text, const QString& name, const QString& style, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setFixedSize(UiScale::px(QSize(120, 45)));
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(UiScale::css(style));
    return button;
}
} // namespace

ConfirmDialog::ConfirmDialog(const QString& title, const QString& question,
                             std::function<void(bool yes)> whenAnswered, QWidget* parent)
    : QFrame(parent), answered(std::move(whenAnswered))
{
    // The style sheet below selects the frame by this name, so changing one without the other
    // loses the white background and the round corners.
    setObjectName(QStringLiteral("confirmDialog"));
    // Title and question are also given to assistive technology, which can then announce them for
    // the dialog as a whole.
    setAccessibleName(title);
    setAccessibleDescription(question);
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(
        UiScale::css(QStringLiteral("QFrame#confirmDialog { background: #FFFFFF; border-radius: 15px; }"
                                    "QLabel { color: #1F2933; }")));

    auto* titleLabel = new TextLabel(title, this);
    titleLabel->setObjectName(QStringLiteral("confirmDialogTitle"));
    titleLabel->setAlignment(Qt::AlignCenter);
    // font() gives the label's current font, so a copy is changed and set back, which keeps the
    // family.
    QFont titleFont = titleLabel->font();
    titleFont.setPixelSize(UiScale::px(24));
    titleFont.setBold(true);
    titleLabel->setFont(titleFont);

    auto* questionLabel = new TextLabel(question, this);
    questionLabel->setObjectName(QStringLiteral("confirmDialogText"));
    questionLabel->setAlignment(Qt::AlignCenter);
    questionLabel->setWordWrap(true);
    // With the width fixed, a longer question wraps and makes the dialog taller, not wider.
    questionLabel->setFixedWidth(UiScale::px(400));
    QFont questionFont = questionLabel->font();
    questionFont.setPixelSize(UiScale::px(18));
    questionLabel->setFont(questionFont);

    auto* yes = answerButton(QStringLiteral("是"), QStringLiteral("confirmYes"),
                             QStringLiteral("QPushButton { color: #FFFFFF; background: #2F6FD6; border: none;"
                                            " border-radius: 8px; font-size: 18px; }"
                                            "QPushButton:hover { background: #3F82E6; }"),
                             this);
    auto* no = answerButton(QStringLiteral("否"), QStringLiteral("confirmNo"),
                            QStringLiteral("QPushButton { color: #1F2933; background: #E4E7EB; border: none;"
                                           " border-radius: 8px; font-size: 18px; }"
                                           "QPushButton:hover { background: #D3D8DE; }"),
                            this);
    // The choice is bound here, so answer() need not find out which button was clicked.
    connect(yes, &QPushButton::clicked, this, [this] { answer(true); });
    connect(no, &QPushButton::clicked, this, [this] { answer(false); });

    auto* buttons = new QHBoxLayout;
    // Three stretches of equal weight share the spare width before, between and after the buttons.
    buttons->addStretch();
    buttons->addWidget(yes);
    buttons->addStretch();
    buttons->addWidget(no);
    buttons->addStretch();

    auto* layout = new QVBoxLayout(this);
    // Before scaling, the question's 400 and the side margins of 32 each make the dialog at least
    // 464 wide.
    layout->setContentsMargins(UiScale::px(QMargins(32, 28, 32, 28)));
    layout->setSpacing(UiScale::px(20));
    layout->addWidget(titleLabel);
    layout->addWidget(questionLabel, 0, Qt::AlignHCenter);
    layout->addLayout(buttons);
}

void ConfirmDialog::answer(bool yes)
{
    // Close first: the answer may open another dialog or screen. The dialog is deleted later, so the
    // callback is taken out before.
    const auto callback = answered;
    // Without a Navigator there is no route to close, but the answer is still delivered.
    if (Navigator* navigator = Navigator::current())
        navigator->closeRouteOf(this);
    // Calling an empty std::function would throw, so a dialog made without a callback just closes.
    if (callback)
        callback(yes);
}
