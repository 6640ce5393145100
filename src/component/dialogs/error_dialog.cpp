/*
 * A fixed-width frame shows a title, a wrapped message and one button. The dialog keeps no state
 * and reports nothing back: its button asks the current Navigator to close the route it is shown
 * in.
 */
#include "component/dialogs/error_dialog.h"

#include "framework/ui_scale.h"
#include "framework/widgets/navigator.h"
#include "framework/widgets/text_label.h"
#include "theme/ui_theme.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

ErrorDialog::ErrorDialog(const QString& text, QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("errorDialog"));
    // The width stays put, so a long message adds lines. Before scaling, 420 less the side margins
    // of 24 each leaves 372 for the text.
    setFixedWidth(UiScale::px(420));
    setAutoFillBackground(true);
    // palette(window) takes the background from the widget's palette, not from a fixed colour. The
    // object name limits the rule to the dialog's own frame.
    setStyleSheet(UiScale::css(
        QStringLiteral("QFrame#errorDialog { background: palette(window); border-radius: 16px; }")));

    auto* title = new TextLabel(QStringLiteral("错误"), this);
    title->setObjectName(QStringLiteral("errorDialogTitle"));
    QFont titleFont = title->font();
    titleFont.setPixelSize(UiScale::px(22));
    titleFont.setBold(true);
    title->setFont(titleFont);

    auto* content = new TextLabel(this);
    content->setObjectName(QStringLiteral("errorDialogText"));
    content->setText(text);
    content->setWordWrap(true);

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("errorDialogOk"));
    ok->setFlat(true);
    ok->setCursor(Qt::PointingHandCursor);
    // The theme's colour is filled in before UiScale::css() sees the text.
    ok->setStyleSheet(
        UiScale::css(QStringLiteral("QPushButton { color: %1; padding: 8px 16px; border: none; }")
                         .arg(UiTheme::primary().name())));
    // Without a current Navigator the click does nothing.
    connect(ok, &QPushButton::clicked, this, [this] {
        if (Navigator* navigator = Navigator::current())
            navigator->closeRouteOf(this);
    });

    auto* buttons = new QHBoxLayout;
    // The stretch takes up the free width and pushes the button to the right edge.
    buttons->addStretch();
    buttons->addWidget(ok);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(UiScale::px(QMargins(24, 24, 24, 16)));
    layout->setSpacing(UiScale::px(16));
    layout->addWidget(title);
    layout->addWidget(content);
    layout->addLayout(buttons);
}
