/*
 * Builds the logout button and ties a click to the caller's action.
 */
#include "ex/ex_btn.h"

QPushButton* ExBtn::toBtn(std::function<void()> action, QWidget* parent)
{
    auto* button = new QPushButton(QStringLiteral("退出登录"), parent);
    button->setObjectName(QStringLiteral("logoutButton"));
    button->setProperty("filled", true);
    button->setCursor(Qt::PointingHandCursor);
    // `action` must not be empty: calling an empty std::function throws.
    QObject::connect(button, &QPushButton::clicked, button, [action = std::move(action)] { action(); });
    return button;
}
