#include "app/login/login_page.h"

#include "app/login/login_logic.h"
#include "app/login/outlined_field.h"
#include "common/settings.h"
#include "framework/log.h"
#include "framework/widgets/accessibility.h"
#include "theme/ui_theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QPushButton>
#include <QSslConfiguration>
#include <QSvgRenderer>
#include <QTimer>
#include <QVBoxLayout>

namespace {
const QString dataUrlPrefix = QStringLiteral("data:image/png;base64,");
constexpr QSize pictureBox{120, 48};
constexpr int pictureLoadTimeoutMs = 40000;

QSslConfiguration pictureSsl()
{
    // The same trust as the API client: the system's CAs plus the installation's extra ones.
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    const QString extra = InstallationSettings::current().caCertsFile;
    if (!extra.isEmpty() && !ssl.addCaCertificates(extra))
        qCWarning(lcLogin).noquote() << "no CA certificates read from" << extra;
    ssl.setPeerVerifyMode(QSslSocket::VerifyPeer);
    return ssl;
}

QPixmap errorIcon()
{
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    QSvgRenderer(QStringLiteral(":/assets/images/error.svg")).render(&painter);
    return pixmap;
}
} // namespace

LoginPage::LoginPage(QWidget* parent) : QWidget(parent), pictureLoader(new QNetworkAccessManager(this))
{
    setObjectName(QStringLiteral("loginPage"));
    setAutoFillBackground(true);
    // A login screen opened over a signed-out home screen shares the LoginLogic the header holds.
    loginLogic = Registry::instance().putIfAbsent<LoginLogic>();

    auto* outer = new QVBoxLayout(this);
    outer->addStretch();
    auto* column = new QWidget(this);
    column->setObjectName(QStringLiteral("loginColumn"));
    column->setFixedWidth(300);
    outer->addWidget(column, 0, Qt::AlignHCenter);
    outer->addStretch();

    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* title = new QLabel(QStringLiteral("Brelmont教师端"), column);
    title->setObjectName(QStringLiteral("loginTitle"));
    QFont titleFont = title->font();
    titleFont.setPixelSize(32);
    title->setFont(titleFont);
    layout->addWidget(title, 0, Qt::AlignHCenter);
    layout->addSpacing(18);

    passwordField = new OutlinedField(QStringLiteral("班级密码"), QStringLiteral("请输入班级密码"), column);
    passwordField->setObjectName(QStringLiteral("passwordField"));
    passwordField->input()->setObjectName(QStringLiteral("passwordInput"));
    passwordField->input()->setEchoMode(QLineEdit::Password);
    // The style's mask character differs between platforms; this one is fixed.
    passwordField->input()->setStyleSheet(
        passwordField->input()->styleSheet() +
        QStringLiteral(" QLineEdit { lineedit-password-character: 8226; }"));
    layout->addWidget(passwordField);
    layout->addSpacing(10);

    auto* captchaRow = new QHBoxLayout;
    captchaRow->setContentsMargins(0, 0, 0, 0);
    captchaRow->setSpacing(10);
    captchaField = new OutlinedField(QStringLiteral("验证码"), QStringLiteral("请输入验证码"), column);
    captchaField->setObjectName(QStringLiteral("captchaField"));
    captchaField->input()->setObjectName(QStringLiteral("captchaInput"));
    captchaRow->addWidget(captchaField, 1);
    captchaImage = new QLabel(column);
    captchaImage->setObjectName(QStringLiteral("captchaImage"));
    captchaImage->setFixedSize(pictureBox);
    captchaImage->setAlignment(Qt::AlignCenter);
    captchaImage->setCursor(Qt::PointingHandCursor);
    captchaImage->installEventFilter(this);
    // Reached with Tab and pressed with Space or Enter like a button.
    Accessibility::makePressable(captchaImage, QStringLiteral("验证码图片"), [this] { fetchCaptcha(); });
    captchaImage->setAccessibleDescription(QStringLiteral("按下换一张验证码"));
    captchaRow->addWidget(captchaImage, 0, Qt::AlignBottom);
    layout->addLayout(captchaRow);
    layout->addSpacing(20);

    loginButton = new QPushButton(QStringLiteral("登入"), column);
    loginButton->setObjectName(QStringLiteral("loginButton"));
    loginButton->setFixedHeight(50);
    loginButton->setCursor(Qt::PointingHandCursor);
    // No default button: Enter in a field must not log in.
    loginButton->setAutoDefault(false);
    loginButton->setDefault(false);
    QFont buttonFont = loginButton->font();
    buttonFont.setPixelSize(16);
    loginButton->setFont(buttonFont);
    layout->addWidget(loginButton);
    applyThemeColours();

    if (loginLogic) {
        bind(passwordField, loginLogic->passwordController);
        bind(captchaField, loginLogic->captchaController);
        connect(loginLogic, &LoginLogic::picPathChanged, this, &LoginPage::showCaptchaPicture);
        // Each click starts a new attempt; the button has no busy state.
        connect(loginButton, &QPushButton::clicked, loginLogic, [logic = loginLogic] {
            if (logic)
                logic->login();
        });
    }
    showCaptchaPicture();
    themePalette = palette();
}

LoginLogic* LoginPage::logic() const
{
    return loginLogic;
}

void LoginPage::bind(OutlinedField* field, TextController& controller)
{
    QLineEdit* input = field->input();
    input->setText(controller.text());
    connect(input, &QLineEdit::textEdited, &controller, &TextController::setText);
    connect(&controller, &TextController::textChanged, input, [input](const QString& text) {
        if (input->text() != text)
            input->setText(text);
    });
}

void LoginPage::fetchCaptcha()
{
    if (loginLogic)
        loginLogic->fetchCaptcha();
}

void LoginPage::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    if (!firstFrameDrawn) {
        firstFrameDrawn = true;
        // After the first frame: a fresh captcha for the screen as it is shown.
        QTimer::singleShot(0, this, &LoginPage::fetchCaptcha);
    }
}

void LoginPage::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && palette() != themePalette) {
        themePalette = palette();
        applyThemeColours();
        if (firstFrameDrawn)
            fetchCaptcha();
    }
}

bool LoginPage::eventFilter(QObject* watched, QEvent* event)
{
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
    const QColor primary = UiTheme::primary();
    loginButton->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 8px; }")
            .arg(primary.name(QColor::HexArgb)));
    passwordField->update();
    captchaField->update();
}

void LoginPage::showCaptchaPicture()
{
    const quint64 generation = ++pictureGeneration;
    const QString path = loginLogic ? loginLogic->picPath() : QString();
    if (path.isEmpty()) {
        setPicture(QImage());
        return;
    }
    if (path.startsWith(dataUrlPrefix)) {
        setPicture(QImage::fromData(LoginLogic::base64ToImage(path)));
        return;
    }
    QNetworkRequest request{QUrl(path)};
    request.setSslConfiguration(pictureSsl());
    request.setTransferTimeout(pictureLoadTimeoutMs);
    QNetworkReply* reply = pictureLoader->get(request);
    connect(reply, &QNetworkReply::finished, this, [this, reply, generation] {
        reply->deleteLater();
        if (generation != pictureGeneration)
            return; // a newer captcha replaced this one meanwhile
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() != QNetworkReply::NoError || status < 200 || status > 299) {
            qCDebug(lcLogin).noquote() << "captcha picture not loaded:" << reply->errorString();
            setPicture(QImage());
            return;
        }
        setPicture(QImage::fromData(reply->readAll()));
    });
}

void LoginPage::setPicture(const QImage& image)
{
    if (image.isNull()) {
        captchaImage->setPixmap(errorIcon());
        captchaImage->setProperty("showsError", true);
        return;
    }
    const QPixmap pixmap = QPixmap::fromImage(image);
    captchaImage->setPixmap(pixmap.size().boundedTo(pictureBox) == pixmap.size()
                                ? pixmap
                                : pixmap.scaled(pictureBox, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    captchaImage->setProperty("showsError", false);
}
