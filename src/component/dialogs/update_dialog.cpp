/*
 * The update dialog's widgets are built once and afterwards only shown, hidden or relabelled.
 * Clicks go to UpdateDialogState, which holds the progress and the failure; its changed signal
 * leads to redraw(), which derives the changing parts of the view from that state. The state
 * object must be made before the widgets, since the constructor already asks it whether the
 * installer runs here. Escape and Back are swallowed, so the way out is through the buttons.
 */
#include "component/dialogs/update_dialog.h"

#include "framework/detached.h"
#include "framework/log.h"
#include "framework/ui_scale.h"
#include "framework/widgets/accessibility.h"
#include "framework/widgets/navigator.h"
#include "framework/widgets/text_label.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QSpacerItem>
#include <QSvgWidget>
#include <QVBoxLayout>

namespace {
// One accent colour serves the left button's text, the right button's background and the progress
// bar.
const QString blue = QStringLiteral("#1E88E5");

// Works on a copy of the base font, so the family stays and only size and weight change. The pixel
// size is given unscaled.
QFont pixelFont(const QFont& base, int pixels, bool bold = false)
{
    QFont font = base;
    font.setPixelSize(UiScale::px(pixels));
    font.setBold(bold);
    return font;
}
} // namespace

UpdateDialog::UpdateDialog(const UpdateDialogRequest& request, QWidget* parent)
    : QFrame(parent), info(request.versionInfo)
{
    // Every rule of the style sheet below starts from this name; under another name none of them
    // would apply.
    setObjectName(QStringLiteral("updateDialog"));
    setFixedWidth(UiScale::px(500));
    setAttribute(Qt::WA_StyledBackground);
    setAccessibleName(QStringLiteral("发现新版本 ") + info.appVersion);
    // The dialog draws on white whatever the theme, so its texts carry their own colours. The window's
    // focus ring marks the focused button, not the style's box round its label.
    setStyleSheet(UiScale::css(
        QStringLiteral("#updateDialog { background: white; border-radius: 8px; }"
                       "#updateDialog QLabel { color: #1C1B1F; background: transparent; }"
                       "#updateDialog QLabel#updateFailureText { color: #D32F2F; }"
                       "#updateDialog QPushButton { font-size: 14px; border: none; border-radius: 18px; "
                       "min-height: 20px; outline: none; }"
                       "#updateDialog QPushButton#updateLeftButton { color: %1; background: transparent; "
                       "padding: 8px 12px; }"
                       "#updateDialog QPushButton#updateLeftButton:hover { background: #E3F2FD; }"
                       "#updateDialog QPushButton#updateRightButton { color: white; background: %1; padding: "
                       "12px 24px; }"
                       "#updateDialog QPushButton#updateRightButton:hover { background: #1565C0; }"
                       "#updateDialog QProgressBar { background: #E3F2FD; border: none; border-radius: 2px; }"
                       "#updateDialog QProgressBar::chunk { background: %1; border-radius: 2px; }")
            .arg(blue)));

    // The state gets a function to ask whether the dialog is still on screen, so it needs no
    // knowledge of widgets. Without a Navigator the answer is no. The dialog is the parent and so
    // deletes the state with itself.
    dialogState = new UpdateDialogState(
        request,
        [this] {
            const Navigator* navigator = Navigator::current();
            return navigator && navigator->isShown(this);
        },
        this);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(UiScale::px(QMargins(24, 24, 24, 24)));
    // Automatic spacing is off and the gaps are added one by one, as they differ between rows.
    column->setSpacing(0);

    auto* icon = new QSvgWidget(QStringLiteral(":/assets/images/system_update.svg"), this);
    icon->setObjectName(QStringLiteral("updateIcon"));
    icon->setFixedSize(UiScale::px(QSize(48, 48)));
    Accessibility::markDecorative(icon); // the title says what the dialog is about
    column->addWidget(icon, 0, Qt::AlignHCenter);
    column->addSpacing(UiScale::px(16));

    auto* title = new TextLabel(QStringLiteral("发现新版本 ") + info.appVersion, this);
    title->setObjectName(QStringLiteral("updateTitle"));
    title->setTextFormat(Qt::PlainText); // the version comes from the server
    title->setFont(pixelFont(title->font(), 20, true));
    column->addWidget(title, 0, Qt::AlignHCenter);
    column->addSpacing(UiScale::px(16));

    auto* message =
        new TextLabel(QStringLiteral("为了确保软件的稳定性和功能完整性，请更新到最新版本。"), this);
    message->setObjectName(QStringLiteral("updateMessage"));
    message->setWordWrap(true);
    message->setAlignment(Qt::AlignCenter);
    message->setFont(pixelFont(message->font(), 16));
    column->addWidget(message);
    column->addSpacing(UiScale::px(24));

    // Bar and figure share one container, so redraw() shows or hides both with a single call. A
    // hidden container takes no room in the column.
    progressArea = new QWidget(this);
    auto* progressColumn = new QVBoxLayout(progressArea);
    progressColumn->setContentsMargins(0, 0, 0, 0);
    progressColumn->setSpacing(UiScale::px(16));
    progressBar = new QProgressBar(progressArea);
    progressBar->setObjectName(QStringLiteral("updateProgressBar"));
    // The range matches the whole percents that percent() delivers, so the value needs no
    // conversion.
    progressBar->setRange(0, 100);
    progressBar->setTextVisible(false);
    progressBar->setAccessibleName(QStringLiteral("下载进度"));
    progressBar->setFixedHeight(UiScale::px(4));
    progressColumn->addWidget(progressBar);
    progressText = new TextLabel(progressArea);
    progressText->setObjectName(QStringLiteral("updateProgressText"));
    progressText->setFont(pixelFont(progressText->font(), 14));
    progressColumn->addWidget(progressText, 0, Qt::AlignHCenter);
    column->addWidget(progressArea);

    elsewhereText = new TextLabel(QStringLiteral("请通过系统的软件管理器安装新版本。"), this);
    elsewhereText->setObjectName(QStringLiteral("updateElsewhereText"));
    elsewhereText->setWordWrap(true);
    elsewhereText->setAlignment(Qt::AlignCenter);
    elsewhereText->setFont(pixelFont(elsewhereText->font(), 16, true));
    // This is set once and not touched by redraw(): whether the installer runs here is taken as
    // fixed for the dialog's life.
    elsewhereText->setVisible(!dialogState->installerRunsHere());
    column->addWidget(elsewhereText);

    failureText = new TextLabel(QStringLiteral("下载失败，请检查网络连接后重试"), this);
    // This name picks the red rule of the style sheet, which is more specific than the one for the
    // other labels and so wins.
    failureText->setObjectName(QStringLiteral("updateFailureText"));
    failureText->setFont(pixelFont(failureText->font(), 14));
    column->addWidget(failureText, 0, Qt::AlignHCenter);
    // This gap is an item of its own and stays when the failure text above it is hidden, so the
    // buttons keep their distance.
    column->addSpacing(UiScale::px(24));

    // Both buttons start without text; redraw() labels them before the constructor ends.
    auto* buttons = new QHBoxLayout;
    leftButton = new QPushButton(this);
    leftButton->setObjectName(QStringLiteral("updateLeftButton"));
    leftButton->setCursor(Qt::PointingHandCursor);
    rightButton = new QPushButton(this);
    rightButton->setObjectName(QStringLiteral("updateRightButton"));
    rightButton->setCursor(Qt::PointingHandCursor);
    buttons->addStretch();
    buttons->addWidget(leftButton);
    // The layout owns the spacer. The pointer is kept because redraw() changes its size policy
    // when the number of visible buttons changes.
    buttonGap = new QSpacerItem(0, 0, QSizePolicy::Expanding);
    buttons->addSpacerItem(buttonGap);
    buttons->addWidget(rightButton);
    buttons->addStretch();
    column->addLayout(buttons);

    // One slot serves all three labels of the left button, so the state has to tell cancelling
    // from leaving by its own condition.
    connect(leftButton, &QPushButton::clicked, dialogState, &UpdateDialogState::cancelOrExit);
    // The first attempt and a retry take the same path. The click handler does not wait for the
    // download; the task is handed on to run by itself, and its progress comes back through the
    // changed signal.
    connect(rightButton, &QPushButton::clicked, this,
            [this] { startDetached(lcVersion, dialogState->_downloadAndInstall()); });
    connect(dialogState, &UpdateDialogState::changed, this, &UpdateDialog::redraw);
    // Connecting does not report the present state, so the first drawing is asked for directly.
    redraw();
}

// Sets everything that depends on the state, whatever was shown before, so it can run after any
// change and in any order. At 42 percent of a download, for example, the bar and its text show 42,
// the left button offers to cancel and the right one is hidden.
void UpdateDialog::redraw()
{
    const UpdateDialogState& state = *dialogState;
    progressArea->setVisible(state.isDownloading());
    // In whole percent, so that a reader gives the same figure as the text beside the bar.
    progressBar->setValue(state.percent());
    // Only "%1" is a placeholder; the percent sign after it stays in the text, giving "42%".
    progressText->setText(QStringLiteral("正在下载 %1%").arg(state.percent()));
    failureText->setVisible(state.downloadFailed());
    // A running download is tested first, so its label takes precedence over that of a failure.
    leftButton->setText(state.isDownloading()    ? QStringLiteral("取消下载")
                        : state.downloadFailed() ? QStringLiteral("暂不更新")
                                                 : QStringLiteral("退出"));
    // The right button would start a download, so it is hidden while one runs and where the
    // installer cannot run here. In both cases the left button stands alone.
    const bool oneButton = state.isDownloading() || !state.installerRunsHere();
    rightButton->setVisible(!oneButton);
    // Spread evenly: a single button sits in the middle.
    buttonGap->changeSize(0, 0, oneButton ? QSizePolicy::Fixed : QSizePolicy::Expanding);
    // changeSize() does not tell the layout about the change; without this call the old spacing
    // could stay in use.
    layout()->invalidate();
    // The label is kept current even while the button is hidden, so it is right when the button
    // reappears after a failure.
    rightButton->setText(state.downloadFailed() ? QStringLiteral("重试") : QStringLiteral("立即更新"));
    // The dialog's layer places (sizes and centres) its content when it is resized: a height that changes
    // with the state needs a new placement.
    if (QWidget* layer = parentWidget())
        QCoreApplication::postEvent(layer, new QResizeEvent(layer->size(), layer->size()));
}

void UpdateDialog::keyPressEvent(QKeyEvent* event)
{
    // The update cannot be dismissed.
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Back) {
        // Accepting the event stops it here; an ignored key would travel on to the parent widget,
        // which could close the dialog.
        event->accept();
        return;
    }
    // Other keys keep the frame's default handling.
    QFrame::keyPressEvent(event);
}
