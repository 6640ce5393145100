/*
 * Builds the login form and keeps it in step with a LoginLogic that is shared through the
 * registry. Texts run both ways between the fields and the logic's controllers, clicks start
 * detached coroutines on the logic, and its picPathChanged signal brings the captcha picture back
 * here. A picture is decoded on the spot from a data URL or loaded in the background, and a
 * running number drops loads that have been overtaken. The page asks for a captcha after its first
 * paint, when the theme changes and when the picture is pressed.
 */
#include "app/login/login_page.h"

#include "app/login/login_logic.h"
#include "app/login/outlined_field.h"
#include "base/failure.h"
#include "common/sign_in_state.h"
#include "framework/detached.h"
#include "framework/log.h"
#include "framework/ui_scale.h"
#include "framework/widgets/accessibility.h"
#include "framework/widgets/text_label.h"
#include "services/picture_service.h"
#include "theme/ui_theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSvgRenderer>
#include <QTimer>
#include <QVBoxLayout>

namespace {
// A path that starts with exactly this text is decoded in place; one that is neither empty nor of
// this form is loaded as a URL.
const QString dataUrlPrefix = QStringLiteral("data:image/png;base64,");
// Unscaled units: the label's fixed size and the fitting in setPicture both start from this box,
// and the zoom is applied afterwards.
constexpr QSize pictureBox{120, 48};

QPixmap errorIcon()
{
    QPixmap pixmap(UiScale::px(QSize(32, 32)));
    // A new QPixmap has undefined content, so it is cleared before the icon is drawn on it.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    QSvgRenderer(QStringLiteral(":/assets/images/error.svg")).render(&painter);
    return pixmap;
}
} // namespace

LoginPage::LoginPage(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("loginPage"));
    setAutoFillBackground(true);
    // A login screen opened over a signed-out home screen shares the LoginLogic the header holds.
    loginLogic = Registry::instance().putIfAbsent<LoginLogic>(SignInState::current());

    auto* outer = new QVBoxLayout(this);
    outer->addStretch();
    auto* column = new QWidget(this);
    column->setObjectName(QStringLiteral("loginColumn"));
    column->setFixedWidth(UiScale::px(300));
    outer->addWidget(column, 0, Qt::AlignHCenter);
    outer->addStretch();

    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* title = new TextLabel(QStringLiteral("Brelmont教师端"), column);
    title->setObjectName(QStringLiteral("loginTitle"));
    QFont titleFont = title->font();
    titleFont.setPixelSize(UiScale::px(32));
    title->setFont(titleFont);
    layout->addWidget(title, 0, Qt::AlignHCenter);
    layout->addSpacing(UiScale::px(18));

    passwordField = new OutlinedField(QStringLiteral("班级密码"), QStringLiteral("请输入班级密码"), column);
    passwordField->setObjectName(QStringLiteral("passwordField"));
    passwordField->input()->setObjectName(QStringLiteral("passwordInput"));
    // The rule added below goes after the style sheet OutlinedField has set; replacing that sheet
    // would bring back the inner frame and background.
    passwordField->input()->setEchoMode(QLineEdit::Password);
    // The style's mask character differs between platforms; this one is fixed.
    passwordField->input()->setStyleSheet(
        passwordField->input()->styleSheet() +
        QStringLiteral(" QLineEdit { lineedit-password-character: 8226; }"));
    layout->addWidget(passwordField);
    layout->addSpacing(UiScale::px(10));

    auto* captchaRow = new QHBoxLayout;
    captchaRow->setContentsMargins(0, 0, 0, 0);
    captchaRow->setSpacing(UiScale::px(10));
    captchaField = new OutlinedField(QStringLiteral("验证码"), QStringLiteral("请输入验证码"), column);
    captchaField->setObjectName(QStringLiteral("captchaField"));
    captchaField->input()->setObjectName(QStringLiteral("captchaInput"));
    // The stretch gives the field what the picture leaves: 300 - 10 - 120 = 170 units.
    captchaRow->addWidget(captchaField, 1);
    captchaImage = new TextLabel(column);
    captchaImage->setObjectName(QStringLiteral("captchaImage"));
    captchaImage->setFixedSize(UiScale::px(pictureBox));
    captchaImage->setAlignment(Qt::AlignCenter);
    captchaImage->setCursor(Qt::PointingHandCursor);
    captchaImage->installEventFilter(this);
    // Reached with Tab and pressed with Space or Enter like a button.
    Accessibility::makePressable(captchaImage, QStringLiteral("验证码图片"), [this] { fetchCaptcha(); });
    captchaImage->setAccessibleDescription(QStringLiteral("按下换一张验证码"));
    // The field is 56 units high with its outline starting 8 units down, so the 48-unit picture at
    // the bottom lines up with the outline, not with the label.
    captchaRow->addWidget(captchaImage, 0, Qt::AlignBottom);
    layout->addLayout(captchaRow);
    layout->addSpacing(UiScale::px(20));

    loginButton = new QPushButton(QStringLiteral("登入"), column);
    loginButton->setObjectName(QStringLiteral("loginButton"));
    loginButton->setFixedHeight(UiScale::px(50));
    loginButton->setCursor(Qt::PointingHandCursor);
    // No default button: Enter in a field must not log in.
    loginButton->setAutoDefault(false);
    loginButton->setDefault(false);
    QFont buttonFont = loginButton->font();
    buttonFont.setPixelSize(UiScale::px(16));
    loginButton->setFont(buttonFont);
    layout->addWidget(loginButton);
    // Touches the button and both fields, so it has to come after all three are made.
    applyThemeColours();

    if (loginLogic) {
        bind(passwordField, loginLogic->passwordController);
        bind(captchaField, loginLogic->captchaController);
        connect(loginLogic, &LoginLogic::picPathChanged, this, &LoginPage::showCaptchaPicture);
        // Each click starts a new attempt; the button has no busy state.
        connect(loginButton, &QPushButton::clicked, loginLogic, [logic = loginLogic] {
            if (logic)
                startDetached(lcLogin, logic->login());
        });
    }
    // A shared logic may already hold a picture; without one the error icon stands here until a
    // fetch succeeds.
    showCaptchaPicture();
    // The starting point for changeEvent, which compares against it to tell a real theme change
    // from an event that leaves the palette as it was.
    themePalette = palette();
}

LoginLogic* LoginPage::logic() const
{
    return loginLogic;
}

// Ties a field to its controller in both directions, starting from the controller's text, so what
// a shared logic already holds reappears. The loop ends by itself: typing "a" sets the controller,
// its signal comes back, and the field already reads "a".
void LoginPage::bind(OutlinedField* field, TextController& controller)
{
    QLineEdit* input = field->input();
    input->setText(controller.text());
    // Every change of the text, typed or set (a dictation tool sets it through the accessibility bus).
    connect(input, &QLineEdit::textChanged, &controller, &TextController::setText);
    // The comparison matters because QLineEdit::setText moves the cursor to the end, which would
    // disturb typing in the middle. With the input as context, the connection ends with the field
    // although the controller may live longer.
    connect(&controller, &TextController::textChanged, input, [input](const QString& text) {
        if (input->text() != text)
            input->setText(text);
    });
}

void LoginPage::fetchCaptcha()
{
    if (loginLogic)
        startDetached(lcLogin, loginLogic->fetchCaptcha());
}

void LoginPage::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    // Later repaints must not fetch: a new captcha would replace the one the user is just reading.
    if (!firstFrameDrawn) {
        firstFrameDrawn = true;
        // After the first frame: a fresh captcha for the screen as it is shown.
        QTimer::singleShot(0, this, &LoginPage::fetchCaptcha);
    }
}

void LoginPage::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The new palette is stored first, so a repeated event with the same colours does nothing.
    // Before the first frame only the colours change, since the first paint fetches a captcha
    // anyway.
    if (event->type() == QEvent::PaletteChange && palette() != themePalette) {
        themePalette = palette();
        applyThemeColours();
        if (firstFrameDrawn)
            fetchCaptcha();
    }
}

bool LoginPage::eventFilter(QObject* watched, QEvent* event)
{
    // Acts on the release, and only with the pointer still over the picture, so pressing, dragging
    // away and letting go changes nothing.
    if (watched == captchaImage && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton &&
        captchaImage->rect().contains(static_cast<QMouseEvent*>(event)->position().toPoint())) {
        fetchCaptcha();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void LoginPage::applyThemeColours()
{
    // The button's colour is fixed in its style sheet text and must be written anew for each
    // theme; the fields ask UiTheme while painting, so a repaint is enough for them.
    const QColor primary = UiTheme::primary();
    loginButton->setStyleSheet(UiScale::css(
        QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 8px; }")
            .arg(primary.name(QColor::HexArgb))));
    passwordField->update();
    captchaField->update();
}

void LoginPage::showCaptchaPicture()
{
    // Counted up before any branch, so an empty path or a data URL also outdates a running load:
    // one started as number 5 finds 6 on its return and drops its picture.
    const quint64 generation = ++pictureGeneration;
    const QString path = loginLogic ? loginLogic->picPath() : QString();
    if (path.isEmpty()) {
        setPicture(QImage());
        return;
    }
    if (path.startsWith(dataUrlPrefix)) {
        setPicture(PictureService::decode(LoginLogic::base64ToImage(path)));
        return;
    }
    startDetached(lcLogin, loadPicture(QUrl(path), generation));
}

QCoro::Task<> LoginPage::loadPicture(QUrl url, quint64 generation)
{
    // The page may be destroyed during the wait, so afterwards it is reached only through this
    // pointer. The URL is a parameter by value because the caller has returned by then.
    QPointer<LoginPage> self(this);
    QImage image;
    try {
        const QByteArray bytes = co_await PictureService::load(url);
        image = PictureService::decode(bytes);
        if (image.isNull())
            qCDebug(lcLogin).noquote()
                << QStringLiteral("captcha picture refused: not a picture of at most %1 "
                                  "bytes and %2 pixels")
                       .arg(PictureService::maxBytes)
                       .arg(PictureService::maxPixels);
    } catch (const std::exception& error) {
        // The image stays null after a failure, so a load that is still current ends in the error
        // icon, not in an outdated captcha.
        qCDebug(lcLogin).noquote() << "captcha picture not loaded:" << failureText(error);
    }
    // A newer captcha may have replaced this one meanwhile.
    if (self && generation == self->pictureGeneration)
        self->setPicture(image);
}

void LoginPage::setPicture(const QImage& image)
{
    if (image.isNull()) {
        captchaImage->setPixmap(errorIcon());
        captchaImage->setProperty("showsError", true);
        return;
    }
    // A 240 by 80 picture is reduced to 120 by 40; one of 80 by 30 already fits and is not
    // enlarged to fill the box.
    const QPixmap pixmap = QPixmap::fromImage(image);
    // Within its box, at the interface's zoom.
    const QSize fitted = pixmap.size().boundedTo(pictureBox) == pixmap.size()
                             ? pixmap.size()
                             : pixmap.size().scaled(pictureBox, Qt::KeepAspectRatio);
    // The proportions are settled in fitted, so the scaling below can ignore the aspect ratio. A
    // picture that already has the target size is not resampled.
    const QSize shown = UiScale::px(fitted);
    captchaImage->setPixmap(shown == pixmap.size()
                                ? pixmap
                                : pixmap.scaled(shown, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    // Without this reset, one failed picture would leave the label marked as an error for good.
    captchaImage->setProperty("showsError", false);
}
