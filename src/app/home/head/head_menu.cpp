/*
 * Fills the header menu from HeadLogic's record and rebuilds its single body widget whenever the
 * logic signals a change. Without a record the body is a busy indicator; with one it is a panel
 * whose button calls back into the logic to log out. The logic is held by QPointer, and a rebuild
 * while the menu is visible also resizes it in place.
 */
#include "app/home/head/head_menu.h"

#include "app/home/head/head_logic.h"
#include "ex/ex_anim.h"
#include "ex/ex_btn.h"
#include "framework/ui_scale.h"
#include "framework/widgets/busy_indicator.h"
#include "framework/widgets/text_label.h"
#include "theme/theme_util.h"

#include <QVBoxLayout>

namespace {
constexpr int menuRight = 10;
} // namespace

HeadMenu::HeadMenu(HeadLogic* logic, QWidget* parent) : QWidget(parent), logic(logic)
{
    setObjectName(QStringLiteral("headMenu"));
    setAccessibleName(QStringLiteral("教师菜单"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    rebuild();
    // rebuild has run once already, so a record loaded before the menu opened is shown at once;
    // the signal covers one that arrives later.
    if (logic)
        connect(logic, &HeadLogic::changed, this, &HeadMenu::rebuild);
}

DialogOptions HeadMenu::options(int top)
{
    DialogOptions options;
    options.barrierColor = Qt::transparent;
    options.barrierDismissible = true;
    options.alignment = Qt::AlignTop | Qt::AlignRight;
    options.margins = UiScale::px(QMargins(0, top, menuRight, 0));
    return options;
}

void HeadMenu::rebuild()
{
    if (body) {
        // Deferred: the logout button inside may be in the middle of its click.
        layout()->removeWidget(body);
        body->hide();
        body->deleteLater();
    }
    // With the logic gone there is nothing to show, and the menu stays empty.
    if (!logic)
        return;
    if (!logic->userData()) {
        auto* busy = new BusyIndicator(this);
        busy->setObjectName(QStringLiteral("headProgress"));
        body = busy;
    } else {
        body = ExAnim::toFadeInWithMoveX(panel(logic->userData()->user));
    }
    layout()->addWidget(body);
    if (isVisible()) {
        // Grow or shrink towards the left: the menu's right edge is fixed.
        const QRect old = geometry();
        const QSize size = sizeHint();
        // right() is left + width - 1, hence the + 1. A menu at x 1190, 200 wide, has right()
        // 1389; shrunk to 40 it moves to 1390 - 40 = 1350 and still ends at 1389.
        setGeometry(old.right() + 1 - size.width(), old.top(), size.width(), size.height());
    }
}

QWidget* HeadMenu::panel(const QString& userName)
{
    auto* panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("headPanel"));
    panel->setFixedWidth(UiScale::px(200));
    panel->setAttribute(Qt::WA_StyledBackground);
    panel->setStyleSheet(QStringLiteral("#headPanel { background: white; }"));
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(ThemeUtil::height(panel));
    auto* greeting = new TextLabel(panel);
    greeting->setObjectName(QStringLiteral("headGreeting"));
    greeting->setText(QStringLiteral("你好，") + userName + QStringLiteral("老师"));
    QFont font = greeting->font();
    font.setPixelSize(UiScale::px(14));
    font.setBold(true);
    greeting->setFont(font);
    QPalette palette = greeting->palette();
    palette.setColor(QPalette::WindowText, Qt::black);
    greeting->setPalette(palette);
    column->addWidget(greeting, 0, Qt::AlignHCenter);
    column->addWidget(ThemeUtil::height(panel));
    // The click handler keeps its own guarded pointer, so a click that comes after the controller
    // has gone does nothing.
    QPointer<HeadLogic> owner(logic);
    column->addWidget(ExBtn::toBtn(
                          [owner] {
                              if (owner)
                                  owner->logout();
                          },
                          panel),
                      0, Qt::AlignHCenter);
    column->addWidget(ThemeUtil::height(panel));
    return panel;
}
