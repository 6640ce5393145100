// The update dialog as the window draws it in each state: the offer (and, where the installer cannot run, the
// way it is installed there), the download under way and the failed attempt; neither Escape nor the back key
// dismisses it. What the state does is tested without a window (tst_update).
#include "support/test_app.h"
#include "support/widgets/window_fixture.h"

#include "app/routes.h"
#include "component/dialogs/update_dialog.h"
#include "framework/shell.h"
#include "framework/widgets/main_window.h"
#include "framework/widgets/navigator.h"

#include <QDir>
#include <QEventLoop>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

namespace {
const QString downloadPath = QStringLiteral("/download/teacher-setup.exe");
} // namespace

class UpdateDialogTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { Routes::registerDialogs(); }
    void init()
    {
        fixture = std::make_unique<WindowFixture>();
        QVERIFY2(fixture->started(), qPrintable(fixture->server().errorString()));
        seams = UpdateProcedure::Seams::platform();
        const QString temporaryPath = temporary.path();
        seams.temporaryFolder = [temporaryPath] { return temporaryPath; };
        seams.installerRunsHere = true;
        exitCodes.clear();
        previousExit = Shell::setExitHandler([this](int code) { exitCodes.append(code); });
    }
    void cleanup()
    {
        Shell::setExitHandler(previousExit);
        fixture.reset();
    }

    // Where the installer cannot run, the offer names the version and the way it is installed there, and
    // "退出" is its only way out.
    void elsewhereOffersOnlyTheWayToInstall()
    {
        seams.installerRunsHere = false;
        UpdateDialog* dialog = openDialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("updateTitle"))->text(),
                 QStringLiteral("发现新版本 v9.9.9"));
        auto* elsewhere = dialog->findChild<QLabel*>(QStringLiteral("updateElsewhereText"));
        QVERIFY(elsewhere && elsewhere->isVisible());
        QCOMPARE(elsewhere->text(), QStringLiteral("请通过系统的软件管理器安装新版本。"));
        QVERIFY(!button(dialog, "updateRightButton")->isVisible());
        QCOMPARE(button(dialog, "updateLeftButton")->text(), QStringLiteral("退出"));
        screenshot(QStringLiteral("update-elsewhere"));
        click(dialog, "updateLeftButton");
        QCOMPARE(exitCodes, QList<int>{0});
    }

    // Offer → 立即更新 → downloading → 取消下载 → failed → 重试: the buttons, the bar and the texts of each.
    void buttonsAndTextsFollowTheState()
    {
        fixture->server().injectFault(PracticeFault::silent(), 2, downloadPath);
        UpdateDialog* dialog = openDialog();
        QVERIFY(dialog);
        QVERIFY(!dialog->findChild<QLabel*>(QStringLiteral("updateElsewhereText"))->isVisible());
        QCOMPARE(button(dialog, "updateLeftButton")->text(), QStringLiteral("退出"));
        QCOMPARE(button(dialog, "updateRightButton")->text(), QStringLiteral("立即更新"));
        QVERIFY(!dialog->findChild<QWidget*>(QStringLiteral("updateProgressBar"))->isVisible());
        screenshot(QStringLiteral("update-offer"));

        click(dialog, "updateRightButton");
        QTRY_COMPARE(fixture->server().requests(downloadPath).size(), 1);
        QCOMPARE(button(dialog, "updateLeftButton")->text(), QStringLiteral("取消下载"));
        QVERIFY(!button(dialog, "updateRightButton")->isVisible());
        QCOMPARE(dialog->findChild<QProgressBar*>(QStringLiteral("updateProgressBar"))->value(), 0);
        QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("updateProgressText"))->text(),
                 QStringLiteral("正在下载 0%"));
        screenshot(QStringLiteral("update-downloading"));

        click(dialog, "updateLeftButton");
        QTRY_VERIFY(dialog->state().downloadFailed());
        QVERIFY(dialog->findChild<QLabel*>(QStringLiteral("updateFailureText"))->isVisible());
        QCOMPARE(button(dialog, "updateLeftButton")->text(), QStringLiteral("暂不更新"));
        QCOMPARE(button(dialog, "updateRightButton")->text(), QStringLiteral("重试"));
        screenshot(QStringLiteral("update-failed"));

        click(dialog, "updateRightButton");
        QVERIFY(!dialog->findChild<QLabel*>(QStringLiteral("updateFailureText"))->isVisible());
        QCOMPARE(button(dialog, "updateLeftButton")->text(), QStringLiteral("取消下载"));
        QVERIFY(exitCodes.isEmpty());
    }

    void escapeDoesNotDismiss()
    {
        UpdateDialog* dialog = openDialog();
        QTest::keyClick(dialog, Qt::Key_Escape);
        QTest::keyClick(dialog, Qt::Key_Back);
        // Keys are handled as they are sent, and a dialog leaves the stack at once when it closes.
        QCOMPARE(fixture->window().navigator().routeNames(), (QStringList{"LaunchPage", "UpdateDialog"}));
        QVERIFY(exitCodes.isEmpty());
    }

    // Opened as the launch screen opens it: neither a click on the barrier nor Escape on it dismisses it.
    void barrierDoesNotDismiss()
    {
        UpdateDialog* dialog = openDialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->versionInfo().appVersion, QStringLiteral("v9.9.9"));
        QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("updateTitle"))->text(),
                 QStringLiteral("发现新版本 v9.9.9"));
        auto* barrier = fixture->window().findChild<QWidget*>(QStringLiteral("dialogBarrier"));
        QVERIFY(barrier);
        QTest::mouseClick(barrier, Qt::LeftButton, {}, QPoint(5, 5));
        QTest::keyClick(barrier, Qt::Key_Escape);
        QCoreApplication::processEvents(); // a dismissal would close the route at once or by a posted event
        QCOMPARE(fixture->window().navigator().routeNames(), (QStringList{"LaunchPage", "UpdateDialog"}));
    }

    // Without an exit handler, "退出" ends the event loop with exit code 0.
    void exitEndsTheEventLoop()
    {
        Shell::setExitHandler(previousExit);
        UpdateDialog dialog(UpdateDialogRequest{
            VersionInfo{QStringLiteral("2.0.0"), QStringLiteral("https://e.invalid/s.exe")},
            UpdateProcedure::Seams::platform()});
        auto* exitButton = dialog.findChild<QPushButton*>(QStringLiteral("updateLeftButton"));
        QVERIFY(exitButton);
        QEventLoop loop;
        QTimer::singleShot(0, exitButton, [exitButton] { exitButton->click(); });
        QTimer::singleShot(5000, &loop, [&loop] { loop.exit(99); });
        QCOMPARE(loop.exec(), 0);
    }

private:
    // Opened as the launch screen opens it: through its request and route.
    UpdateDialog* openDialog()
    {
        MainWindow& window = fixture->window();
        window.show();
        Navigator& navigator = window.navigator();
        navigator.replaceAll(QStringLiteral("LaunchPage"), [] { return new QLabel; });
        Shell::openDialog(UpdateDialogRequest{
            VersionInfo{QStringLiteral("v9.9.9"), fixture->server().origin().toString() + downloadPath},
            seams});
        return qobject_cast<UpdateDialog*>(navigator.topWidget());
    }

    static QPushButton* button(UpdateDialog* dialog, const char* name)
    {
        return dialog->findChild<QPushButton*>(QLatin1String(name));
    }

    static void click(UpdateDialog* dialog, const char* name)
    {
        QPushButton* target = button(dialog, name);
        QVERIFY(target && target->isVisible() && target->isEnabled());
        QTest::mouseClick(target, Qt::LeftButton);
    }

    void screenshot(const QString& name)
    {
        const QString folder = qEnvironmentVariable("QUORVANE_SCREENSHOT_DIR");
        if (folder.isEmpty())
            return;
        QCoreApplication::sendPostedEvents(); // pending layout requests
        fixture->window().grab().save(QDir(folder).filePath(name + QStringLiteral(".png")));
    }

    std::unique_ptr<WindowFixture> fixture;
    QTemporaryDir temporary;
    UpdateProcedure::Seams seams;
    QList<int> exitCodes;
    Shell::ExitHandler previousExit;
};

QUORVANE_TEST_MAIN(UpdateDialogTest)
#include "tst_update_dialog.moc"
