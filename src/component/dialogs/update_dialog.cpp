#include "component/dialogs/update_dialog.h"

#include "base/failure.h"
#include "base/settings.h"
#include "framework/clock.h"
#include "framework/detached.h"
#include "framework/log.h"
#include "framework/shell.h"
#include "framework/widgets/accessibility.h"
#include "framework/widgets/navigator.h"
#include "framework/widgets/text_label.h"
#include "platform/code_signature.h"
#include "platform/program_launcher.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QSpacerItem>
#include <QSvgWidget>
#include <QTemporaryDir>
#include <QUrl>
#include <QVBoxLayout>
#include <cmath>

using namespace std::chrono_literals;

namespace {
const QString blue = QStringLiteral("#1E88E5");

// The failure's text says what it is: "Exception: " marks those the attempt raises itself.
[[noreturn]] void raise(const QString& message)
{
    throw Failure(QStringLiteral("Exception: ") + message);
}

QFont pixelFont(const QFont& base, int pixels, bool bold = false)
{
    QFont font = base;
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}
} // namespace

UpdateDialogState::Platform& UpdateDialogState::platform()
{
#ifdef Q_OS_WIN
    constexpr bool installerRunsHere = true;
#else
    // The server publishes a Windows installer only; elsewhere the system's software manager updates.
    constexpr bool installerRunsHere = false;
#endif
    static Platform seams{CodeSignature::verify, ProgramLauncher::runAndWait, [] { return QDir::tempPath(); },
                          installerRunsHere};
    return seams;
}

UpdateDialogState::UpdateDialogState(VersionInfo info, std::function<bool()> isShown, QObject* parent)
    : QObject(parent), versionInfo(std::move(info)), shown(std::move(isShown)),
      runsHere(platform().installerRunsHere), downloadClient(new InstallerDownload(this))
{
}

UpdateDialogState::~UpdateDialogState()
{
    disposed = true;
    if (token)
        token->cancel(QStringLiteral("Dialog disposed"));
    downloadClient->close();
}

int UpdateDialogState::percentOf(double progress)
{
    // A hair of tolerance keeps 0.29 (28.999... after the multiplication) at 29 without rounding 99.9 up.
    return int(std::floor(progress * 100 + 1e-9));
}

std::optional<double> UpdateDialogState::progressOf(qint64 received, qint64 total)
{
    if (total <= 0)
        return std::nullopt;
    // A server that sends more than it announced still fills the bar only once.
    return std::min(1.0, double(received) / double(total));
}

QString UpdateDialogState::toastText(const QString& failure)
{
    if (failure.contains(QStringLiteral("Cannot create file")))
        return QStringLiteral("下载失败：无法创建文件");
    if (failure.contains(QStringLiteral("404")))
        return QStringLiteral("下载失败：文件不存在");
    if (failure.contains(QStringLiteral("403")))
        return QStringLiteral("下载失败：没有访问权限");
    if (failure.contains(QStringLiteral("timeout")))
        return QStringLiteral("下载失败：连接超时");
    return QStringLiteral("下载失败：") + failure;
}

void UpdateDialogState::cancelDownload()
{
    if (token)
        token->cancel(QStringLiteral("用户取消下载"));
    downloading = false;
    progress = 0;
    Q_EMIT changed();
}

void UpdateDialogState::_exitApp()
{
    Shell::exitApplication(0);
}

QCoro::Task<> UpdateDialogState::_downloadAndInstall()
{
    if (!runsHere) {
        qCDebug(lcVersion) << "The installer cannot run on this platform: nothing is downloaded";
        co_return;
    }
    QPointer<UpdateDialogState> self(this);
    downloading = true;
    failed = false;
    progress = 0;
    Q_EMIT changed();
    if (token)
        token->deleteLater();
    token = new CancelToken(this);
    QPointer<CancelToken> attempt = token;
    lastSavePath.clear();
    const Platform seams = platform();
    const InstallationSettings& settings = InstallationSettings::current();
    std::unique_ptr<QTemporaryDir> folder;
    QString savePath;
    QString failure;
    try {
        const QString link = versionInfo.appUrlWin;
        const QUrl uri(link, QUrl::StrictMode);
        // Only a web link: any other scheme (file:, data:, qrc:) would fetch something that is not a
        // download.
        const QString scheme = uri.scheme().toLower();
        if (link.isEmpty() || !uri.isValid() || uri.isRelative() || uri.hasFragment() ||
            (scheme != QLatin1String("https") && scheme != QLatin1String("http")) || uri.host().isEmpty())
            raise(QStringLiteral("无效的下载链接"));

        folder = InstallerFiles::privateFolder(seams.temporaryFolder());
        savePath = QDir(folder->path()).filePath(InstallerFiles::safeFileName(uri));
        lastSavePath = savePath;

        auto onProgress = [self, attempt](qint64 received, qint64 total) {
            const std::optional<double> share = progressOf(received, total);
            if (!self || self->token != attempt || !self->downloading || !share)
                return;
            self->progress = *share;
            Q_EMIT self->changed();
        };
        auto transfer = downloadClient->download(link, savePath, attempt, onProgress);
        const int status = co_await std::move(transfer);
        if (!self || self->disposed)
            co_return;
        if (status != 200)
            raise(QStringLiteral("服务器返回错误: ") + QString::number(status));
        const QFileInfo file(savePath);
        if (!file.exists())
            raise(QStringLiteral("下载文件不存在"));
        if (file.size() == 0)
            raise(QStringLiteral("下载文件大小为0"));

        // From here on the file is read-only, in a folder only this user can enter; any change to it after
        // the check still stops the start.
        QFile::setPermissions(savePath, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        const InstallerFiles::Identity checked = InstallerFiles::identity(savePath);
        auto check =
            InstallerFiles::verify(seams.verify, savePath, settings.installerPublisher, settings.caCertsFile);
        const CodeSignature::Verdict verdict = co_await std::move(check);
        if (!self || self->disposed)
            co_return;
        // A cancel cannot stop the check, but the installer of a cancelled attempt is never started.
        if (!attempt || attempt->isCancelled())
            throw Failure(QStringLiteral("Download cancelled: ") + (attempt ? attempt->reason() : QString()));
        if (!verdict.trusted)
            raise(QStringLiteral("安装包签名校验失败：") + verdict.message);
        if (InstallerFiles::identity(savePath) != checked)
            raise(QStringLiteral("安装包在签名校验后被改动或替换"));

        auto run = InstallerFiles::runAndWait(seams.launch, savePath);
        const std::optional<QString> startFailure = co_await std::move(run);
        if (startFailure)
            throw Failure(*startFailure);
        // The installer may still want its file; it stays where it was started from.
        folder->setAutoRemove(false);
        if (!self || self->disposed || !self->shown())
            co_return;
        Shell::showTextToast(QStringLiteral("下载完成，请按照提示完成安装"));
        co_await Clock::wait(2s);
        _exitApp();
        co_return;
    } catch (const std::exception& error) {
        failure = failureText(error);
    }
    if (self)
        self->fail(attempt, failure, savePath);
    // Whatever the attempt left (a partial file included) goes with its folder.
}

void UpdateDialogState::fail(CancelToken* attempt, const QString& text, const QString& savePath)
{
    if (disposed || !shown())
        return;
    // A later attempt has taken over: this one's end must not change what that one shows.
    if (attempt == token) {
        failed = true;
        downloading = false;
        Q_EMIT changed();
        Shell::showTextToast(toastText(text));
    }
    qCDebug(lcVersion).noquote() << QStringLiteral("下载失败: ") + text;
    if (savePath.isEmpty() || !QFileInfo::exists(savePath))
        return;
    QFile file(savePath);
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (!file.remove())
        qCDebug(lcVersion).noquote() << QStringLiteral("清理失败的下载文件失败: ") + file.errorString();
}

UpdateDialog::UpdateDialog(VersionInfo versionInfo, QWidget* parent)
    : QFrame(parent), info(std::move(versionInfo))
{
    setObjectName(QStringLiteral("updateDialog"));
    setFixedWidth(500);
    setAttribute(Qt::WA_StyledBackground);
    setAccessibleName(QStringLiteral("发现新版本 ") + info.appVersion);
    // The dialog draws on white whatever the theme, so its texts carry their own colours. The window's
    // focus ring marks the focused button, not the style's box round its label.
    setStyleSheet(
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
            .arg(blue));

    dialogState = new UpdateDialogState(
        info,
        [this] {
            const Navigator* navigator = Navigator::current();
            return navigator && navigator->isShown(this);
        },
        this);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(0);

    auto* icon = new QSvgWidget(QStringLiteral(":/assets/images/system_update.svg"), this);
    icon->setObjectName(QStringLiteral("updateIcon"));
    icon->setFixedSize(48, 48);
    Accessibility::markDecorative(icon); // the title says what the dialog is about
    column->addWidget(icon, 0, Qt::AlignHCenter);
    column->addSpacing(16);

    auto* title = new TextLabel(QStringLiteral("发现新版本 ") + info.appVersion, this);
    title->setObjectName(QStringLiteral("updateTitle"));
    title->setTextFormat(Qt::PlainText); // the version comes from the server
    title->setFont(pixelFont(title->font(), 20, true));
    column->addWidget(title, 0, Qt::AlignHCenter);
    column->addSpacing(16);

    auto* message =
        new TextLabel(QStringLiteral("为了确保软件的稳定性和功能完整性，请更新到最新版本。"), this);
    message->setObjectName(QStringLiteral("updateMessage"));
    message->setWordWrap(true);
    message->setAlignment(Qt::AlignCenter);
    message->setFont(pixelFont(message->font(), 16));
    column->addWidget(message);
    column->addSpacing(24);

    progressArea = new QWidget(this);
    auto* progressColumn = new QVBoxLayout(progressArea);
    progressColumn->setContentsMargins(0, 0, 0, 0);
    progressColumn->setSpacing(16);
    progressBar = new QProgressBar(progressArea);
    progressBar->setObjectName(QStringLiteral("updateProgressBar"));
    progressBar->setRange(0, 100);
    progressBar->setTextVisible(false);
    progressBar->setAccessibleName(QStringLiteral("下载进度"));
    progressBar->setFixedHeight(4);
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
    elsewhereText->setVisible(!dialogState->installerRunsHere());
    column->addWidget(elsewhereText);

    failureText = new TextLabel(QStringLiteral("下载失败，请检查网络连接后重试"), this);
    failureText->setObjectName(QStringLiteral("updateFailureText"));
    failureText->setFont(pixelFont(failureText->font(), 14));
    column->addWidget(failureText, 0, Qt::AlignHCenter);
    column->addSpacing(24);

    auto* buttons = new QHBoxLayout;
    leftButton = new QPushButton(this);
    leftButton->setObjectName(QStringLiteral("updateLeftButton"));
    leftButton->setCursor(Qt::PointingHandCursor);
    rightButton = new QPushButton(this);
    rightButton->setObjectName(QStringLiteral("updateRightButton"));
    rightButton->setCursor(Qt::PointingHandCursor);
    buttons->addStretch();
    buttons->addWidget(leftButton);
    buttonGap = new QSpacerItem(0, 0, QSizePolicy::Expanding);
    buttons->addSpacerItem(buttonGap);
    buttons->addWidget(rightButton);
    buttons->addStretch();
    column->addLayout(buttons);

    connect(leftButton, &QPushButton::clicked, this, [this] {
        if (dialogState->isDownloading())
            dialogState->cancelDownload();
        else
            UpdateDialogState::_exitApp();
    });
    connect(rightButton, &QPushButton::clicked, this,
            [this] { startDetached(lcVersion, dialogState->_downloadAndInstall()); });
    connect(dialogState, &UpdateDialogState::changed, this, &UpdateDialog::redraw);
    redraw();
}

void UpdateDialog::redraw()
{
    const UpdateDialogState& state = *dialogState;
    progressArea->setVisible(state.isDownloading());
    // In whole percent, so that a reader gives the same figure as the text beside the bar.
    progressBar->setValue(state.percent());
    progressText->setText(QStringLiteral("正在下载 %1%").arg(state.percent()));
    failureText->setVisible(state.downloadFailed());
    leftButton->setText(state.isDownloading()    ? QStringLiteral("取消下载")
                        : state.downloadFailed() ? QStringLiteral("暂不更新")
                                                 : QStringLiteral("退出"));
    const bool oneButton = state.isDownloading() || !state.installerRunsHere();
    rightButton->setVisible(!oneButton);
    // Spread evenly: a single button sits in the middle.
    buttonGap->changeSize(0, 0, oneButton ? QSizePolicy::Fixed : QSizePolicy::Expanding);
    layout()->invalidate();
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
        event->accept();
        return;
    }
    QFrame::keyPressEvent(event);
}
