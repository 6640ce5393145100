/*
 * Lays out the home screen's widgets over a HomePageState and keeps them in step with it. The
 * constructor first lets the state create its timer, then builds header, buttons and panels, and
 * only then subscribes to rebuild. Clicks go straight to slots of the state; hover changes are
 * written into its flags and come back through the same rebuild signal as the timer's events.
 * refresh then redraws everything that depends on either, so no widget here keeps a copy of the
 * timer's state.
 */
#include "app/home/home_page.h"

#include "app/home/action_button.h"
#include "app/home/countdown_logic.h"
#include "app/home/exam_logic.h"
#include "app/home/head/head_logic.h"
#include "app/home/home_logic.h"
#include "app/home/left_panel_view.h"
#include "app/home/picture_box.h"
#include "app/home/question_panel_view.h"
#include "app/home/timer_panel_view.h"
#include "framework/ui_scale.h"
#include "theme/app_fonts.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
constexpr int headImageSize = 42;
constexpr int bodyMargin = 16;
constexpr int leftPanelWidth = 314;

// refresh swaps button 2 between these two pictures as the timer starts and pauses.
const QString startPicture = QStringLiteral(":/assets/images/exam_btn_bg2_1.png");
const QString pausePicture = QStringLiteral(":/assets/images/exam_btn_bg2_2.png");

// The teacher's head image, cut to a circle.
class HeadImage : public QPushButton
{
public:
    // The fixed size is square, so the ellipse drawn over the full rect in paintEvent is a circle.
    explicit HeadImage(QWidget* parent)
        : QPushButton(parent), pixmap(QStringLiteral(":/assets/images/cat.jpeg"))
    {
        setObjectName(QStringLiteral("headImage"));
        setFixedSize(UiScale::px(QSize(headImageSize, headImageSize)));
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(QStringLiteral("教师菜单"));
    }

protected:
    // Replaces the button's own painting entirely, so hover and keyboard focus have to be shown
    // here: the ring's alpha rises from 140 to 230 for either.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        QPainterPath circle;
        circle.addEllipse(QRectF(rect()));
        painter.setClipPath(circle);
        painter.drawPixmap(rect(), pixmap);
        // The ring is drawn unclipped, so the clip path does not cut into its smooth outer edge.
        painter.setClipping(false);
        const qreal ring = UiScale::px(2.0);
        painter.setPen(QPen(QColor(255, 255, 255, hasFocus() || underMouse() ? 230 : 140), ring));
        // A pen is centred on its path. Moving the path in by half the width keeps the whole
        // stroke inside the widget: a ring of 2 px moves in by 1 px on each side.
        painter.drawEllipse(QRectF(rect()).adjusted(ring / 2, ring / 2, -ring / 2, -ring / 2));
    }

private:
    QPixmap pixmap;
};
} // namespace

// The order of the steps matters: initState, then the build methods, then the rebuild connection,
// then a first refresh.
HomePage::HomePage(QWidget* parent) : QWidget(parent), pageState(std::make_unique<HomePageState>())
{
    setObjectName(QStringLiteral("homePage"));
    setAutoFillBackground(true);
    AppFonts::load();
    // Creates the countdown that buildRightPanel dereferences, so it has to run before the panels
    // are built. The controllers handed to the panels already exist, made in the HomePageState
    // constructor.
    pageState->initState();

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildHeader());

    auto* body =
        new PictureBox(QStringLiteral(":/assets/images/exam_page_bg.png"), PictureBox::Fit::Cover, this);
    body->setObjectName(QStringLiteral("homeBody"));
    body->setOpacity(0.5);
    auto* bodyColumn = new QVBoxLayout(body);
    bodyColumn->setContentsMargins(UiScale::px(QMargins(bodyMargin, bodyMargin, bodyMargin, bodyMargin)));
    bodyColumn->setSpacing(UiScale::px(bodyMargin));
    bodyColumn->addWidget(buildActionRow());
    auto* row = new QHBoxLayout;
    row->setSpacing(UiScale::px(10));
    row->addWidget(buildLeftPanel(), 0, Qt::AlignTop);
    row->addWidget(buildRightPanel(), 1);
    bodyColumn->addLayout(row, 1);
    column->addWidget(body, 1);

    // Connected only now because refresh indexes actionButtons[1] without a check; a rebuild
    // handled before buildActionRow would read past the list's end. The call below sets the
    // initial pictures and names.
    connect(pageState.get(), &HomePageState::rebuild, this, &HomePage::refresh);
    refresh();
}

// Shuts down the timer and the relay while the child widgets still exist. The state's own
// destructor calls dispose again, which its flag turns into a no-op. The children are deleted
// after pageState, by the QWidget base, so their destructors must not use it.
HomePage::~HomePage()
{
    pageState->dispose();
}

// Null once the registry has removed the controller, since the state holds it through a QPointer.
HeadLogic* HomePage::headLogic() const
{
    return pageState->headLogic;
}

QWidget* HomePage::buildHeader()
{
    auto* header =
        new PictureBox(QStringLiteral(":/assets/images/exam_banner_logo.png"), PictureBox::Fit::Cover, this);
    header->setObjectName(QStringLiteral("homeHeader"));
    header->setFixedHeight(UiScale::px(headerHeight));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(UiScale::px(QMargins(16, 0, 16, 0)));
    row->addStretch();
    auto* headImage = new HeadImage(header);
    // The controller is looked up at each click rather than captured, so a click after it is gone
    // does nothing.
    connect(headImage, &QPushButton::clicked, this, [this] {
        if (HeadLogic* head = pageState->headLogic)
            head->clickHeadImage();
    });
    row->addWidget(headImage);
    return header;
}

// Pictures, names, hover flags and click targets all go by the same index from 0 to 3, so adding
// or moving a button means changing each of them, the size of hoverFlags in HomePageState
// included.
QWidget* HomePage::buildActionRow()
{
    auto* actionRow = new QWidget(this);
    actionRow->setObjectName(QStringLiteral("actionRow"));
    auto* row = new QHBoxLayout(actionRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    const QStringList pictures{QStringLiteral(":/assets/images/exam_btn_bg1.png"), startPicture,
                               QStringLiteral(":/assets/images/exam_btn_bg3.png"),
                               QStringLiteral(":/assets/images/exam_btn_bg4.png")};
    const QStringList names{QStringLiteral("抽取试题"), QStringLiteral("开始计时"),
                            QStringLiteral("停止计时"), QStringLiteral("祝练习顺利")};
    // Equal space around each button.
    row->addStretch(1);
    for (int i = 0; i < 4; ++i) {
        auto* button = new ActionButton(pictures.at(i), actionRow);
        button->setObjectName(QStringLiteral("actionButton%1").arg(i + 1));
        button->setAccessibleName(names.at(i));
        // The index is captured by value, because the loop variable is gone by the time a hover
        // arrives. The flag is written before the signal, since refresh reads it during the emit.
        connect(button, &ActionButton::hoverChanged, this, [this, i](bool hovered) {
            pageState->hoverFlags[i] = hovered;
            Q_EMIT pageState->rebuild();
        });
        actionButtons.append(button);
        row->addWidget(button);
        // With the leading stretch the factors are 1, 2, 2, 2, 1. Of 80 px spare, 10 go to each
        // end and 20 between neighbours, which is 10 on either side of each button.
        row->addStretch(i == 3 ? 1 : 2);
    }
    HomePageState* state = pageState.get();
    // The state is the receiver, so Qt drops these connections when it is destroyed, even though
    // the buttons live a little longer.
    connect(actionButtons[0], &QAbstractButton::clicked, state, &HomePageState::onExamPull);
    connect(actionButtons[1], &QAbstractButton::clicked, state, &HomePageState::onStartOrPause);
    connect(actionButtons[2], &QAbstractButton::clicked, state, &HomePageState::onStop);
    connect(actionButtons[3], &QAbstractButton::clicked, state, &HomePageState::onWishLuck);
    return actionRow;
}

// The three panels have fixed heights of 70, 280 and 285, which with two gaps of 20 make 675 px
// before scaling. The side margins leave them 314 - 32 = 282 px of width.
QWidget* HomePage::buildLeftPanel()
{
    auto* panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("leftPanel"));
    panel->setFixedWidth(UiScale::px(leftPanelWidth));
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(UiScale::px(QMargins(16, 0, 16, 0)));
    column->setSpacing(UiScale::px(20));
    column->addWidget(new ConnectPanel(pageState->homeLogic, panel));
    column->addWidget(new UserInfoPanel(pageState->examLogic, panel));
    column->addWidget(new SystemLogPanel(pageState->homeLogic, panel));
    column->addStretch();
    return panel;
}

QWidget* HomePage::buildRightPanel()
{
    auto* panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("rightPanel"));
    auto* row = new QHBoxLayout(panel);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(UiScale::px(38));
    row->addWidget(new QuestionPanel(pageState->examLogic, panel), 1);
    // The panel is given a reference to the timer, so the countdown must exist here and must not
    // be replaced while the panel is in use. The pointer is kept for refresh.
    timerPanel = new TimerPanel(*pageState->countdownLogic, panel);
    row->addWidget(timerPanel, 0, Qt::AlignTop);
    return panel;
}

// Runs on every timer event and hover change, so it should stay cheap and must not emit rebuild
// itself, which would call it again.
void HomePage::refresh()
{
    Countdown* countdown = pageState->countdownLogic.get();
    const bool running = countdown && countdown->isRunning();
    actionButtons[1]->setPicture(running ? pausePicture : startPicture);
    // Named by what a press does now, as its picture reads.
    const QString startPauseName = running ? QStringLiteral("暂停计时") : QStringLiteral("开始计时");
    // Most calls are ticks that leave the name as it was; comparing first means it is set only
    // when the timer switches between running and paused.
    if (actionButtons[1]->accessibleName() != startPauseName)
        actionButtons[1]->setAccessibleName(startPauseName);
    for (int i = 0; i < actionButtons.size(); ++i)
        actionButtons[i]->setRaised(pageState->hoverFlags.at(i));
    if (timerPanel)
        timerPanel->refresh();
}
