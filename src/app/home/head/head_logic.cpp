#include "app/home/head/head_logic.h"

#include "app/login/login_logic.h"
#include "app/login/login_page.h"
#include "common/failure.h"
#include "ex/ex_anim.h"
#include "ex/ex_btn.h"
#include "framework/log.h"
#include "framework/widgets/busy_indicator.h"
#include "framework/widgets/navigator.h"
#include "theme/theme_util.h"

#include <QLabel>
#include <QVBoxLayout>

namespace {
constexpr int menuTop = 55;
constexpr int menuRight = 10;

// The menu's content. It redraws on HeadLogic::changed and keeps its top right corner where the menu put it.
class HeadMenu : public QWidget
{
    Q_OBJECT
public:
    explicit HeadMenu(HeadLogic* logic) : logic(logic)
    {
        setObjectName(QStringLiteral("headMenu"));
        setAccessibleName(QStringLiteral("教师菜单"));
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        rebuild();
        QObject::connect(logic, &HeadLogic::changed, this, [this] { rebuild(); });
    }

private:
    void rebuild()
    {
        if (body) {
            // Deferred: the logout button inside may be in the middle of its click.
            layout()->removeWidget(body);
            body->hide();
            body->deleteLater();
        }
        if (!logic)
            return;
        if (!logic->userData()) {
            auto* busy = new BusyIndicator(this);
            busy->setObjectName(QStringLiteral("headProgress"));
            body = busy;
        } else {
            body = ExAnim::toFadeInWithMoveX(panel(*logic->userData()));
        }
        layout()->addWidget(body);
        if (isVisible()) {
            // Grow or shrink towards the left: the menu's right edge is fixed.
            const QRect old = geometry();
            const QSize size = sizeHint();
            setGeometry(old.right() + 1 - size.width(), old.top(), size.width(), size.height());
        }
    }

    QWidget* panel(const LoginData& record)
    {
        auto* panel = new QFrame(this);
        panel->setObjectName(QStringLiteral("headPanel"));
        panel->setFixedWidth(200);
        panel->setAttribute(Qt::WA_StyledBackground);
        panel->setStyleSheet(QStringLiteral("#headPanel { background: white; }"));
        auto* column = new QVBoxLayout(panel);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        column->addWidget(ThemeUtil::height(panel));
        auto* greeting = new QLabel(QStringLiteral("你好，") + record.user + QStringLiteral("老师"), panel);
        greeting->setObjectName(QStringLiteral("headGreeting"));
        QFont font = greeting->font();
        font.setPixelSize(14);
        font.setBold(true);
        greeting->setFont(font);
        QPalette palette = greeting->palette();
        palette.setColor(QPalette::WindowText, Qt::black);
        greeting->setPalette(palette);
        column->addWidget(greeting, 0, Qt::AlignHCenter);
        column->addWidget(ThemeUtil::height(panel));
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

    QPointer<HeadLogic> logic;
    QPointer<QWidget> body;
};
} // namespace

HeadLogic::HeadLogic() : route(Registry::instance().currentOpeningRoute())
{
    takeLoginLogic();
}

LoginLogic* HeadLogic::loginLogic() const
{
    return loginLogicRef;
}

void HeadLogic::takeLoginLogic()
{
    {
        OpeningRouteScope scope(route);
        loginLogicRef = Registry::instance().putIfAbsent<LoginLogic>();
    }
    connect(loginLogicRef, &LoginLogic::isLoggedInChanged, this, [this] { refreshUserData(); });
    // A LoginLogic registered by a login screen goes with that screen (after a successful login, say); the
    // header then takes a new one for the rest of its own life.
    connect(loginLogicRef, &QObject::destroyed, this, [this] {
        if (Navigator* navigator = Navigator::current(); navigator && navigator->contains(route))
            takeLoginLogic();
    });
}

void HeadLogic::onInit()
{
    refreshUserData(); // not awaited; an open menu redraws when the record is there
}

QCoro::Task<> HeadLogic::loadUserData()
{
    QPointer<HeadLogic> self(this);
    std::optional<LoginData> loaded;
    try {
        loaded = co_await LoginData::read();
    } catch (const std::exception& error) {
        qCDebug(lcLogin).noquote() << QStringLiteral("Failed to load user data: ") + failureText(error);
    }
    if (self)
        userDataValue = loaded;
}

QCoro::Task<> HeadLogic::refreshUserData()
{
    QPointer<HeadLogic> self(this);
    co_await loadUserData();
    if (self)
        Q_EMIT changed();
}

void HeadLogic::clickHeadImage()
{
    Navigator* navigator = Navigator::current();
    if (!navigator)
        return;
    DialogOptions options;
    options.barrierColor = Qt::transparent;
    options.barrierDismissible = true;
    options.alignment = Qt::AlignTop | Qt::AlignRight;
    options.margins = QMargins(0, menuTop, menuRight, 0);
    navigator->openDialog([this] { return head(); }, options);
}

QWidget* HeadLogic::head()
{
    return new HeadMenu(this);
}

void HeadLogic::logout()
{
    if (loginLogicRef)
        loginLogicRef->logout();
    // The topmost route is the open menu: the login screen takes its place, above the home screen.
    if (Navigator* navigator = Navigator::current())
        navigator->replace<LoginPage>();
}

#include "head_logic.moc"
