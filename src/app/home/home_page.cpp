#include "app/home/home_page.h"

#include "app/home/head/head_logic.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QPushButton>
#include <QVBoxLayout>

HomePage::HomePage(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("homePage"));
    setAutoFillBackground(true);
    // The screen's controllers, in this order; the registry keeps the first of each type and ties it to
    // this screen's route.
    head = Registry::instance().put(std::make_unique<HeadLogic>());

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("homeHeader"));
    header->setFixedHeight(headerHeight);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(16, 0, 16, 0);
    row->addStretch();
    auto* headImage = new QPushButton(header);
    headImage->setObjectName(QStringLiteral("headImage"));
    headImage->setFixedSize(40, 40);
    headImage->setIcon(QIcon(QStringLiteral(":/assets/images/logo.svg")));
    headImage->setIconSize(QSize(36, 36));
    headImage->setFlat(true);
    headImage->setAccessibleName(QStringLiteral("教师菜单"));
    headImage->setCursor(Qt::PointingHandCursor);
    headImage->setStyleSheet(QStringLiteral("QPushButton { border: none; border-radius: 20px; }"));
    connect(headImage, &QPushButton::clicked, this, [this] {
        if (head)
            head->clickHeadImage();
    });
    row->addWidget(headImage);
    column->addWidget(header);
    column->addStretch();
}

HeadLogic* HomePage::headLogic() const
{
    return head;
}
