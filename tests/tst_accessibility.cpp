// What a screen reader and a keyboard find on each screen and dialog: names on every control, Tab through
// the reading order, Space and Enter, the focus ring, dialogs that keep the focus, and alerts for toasts.
#include "support/task_runner.h"
#include "support/test_app.h"
#include "support/virtual_time.h"
#include "support/widgets/accessibility_check.h"
#include "support/widgets/home_session.h"
#include "support/widgets/screenshot.h"
#include "support/widgets/window_fixture.h"

#include "app/home/exam_logic.h"
#include "app/home/head/head_logic.h"
#include "app/home/home_logic.h"
#include "app/home/home_page.h"
#include "app/home/roster_logic.h"
#include "app/launch/launch_page.h"
#include "app/login/login_logic.h"
#include "app/login/login_page.h"
#include "app/routes.h"
#include "component/dialogs/update_dialog.h"
#include "framework/clock.h"
#include "framework/registry.h"
#include "framework/shell.h"
#include "framework/widgets/accessibility.h"
#include "framework/widgets/keyboard_support.h"
#include "framework/widgets/main_window.h"
#include "framework/widgets/navigator.h"
#include "framework/widgets/toast_overlay.h"
#include "framework/widgets/widget_grid.h"
#include "theme/my_theme.h"
#include "theme/theme_util.h"

#include <QAbstractAnimation>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>

using namespace std::chrono_literals;

namespace {
// A dialog's content with two buttons, for the navigator's keyboard rules.
QWidget* twoButtonDialog()
{
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("twoButtons"));
    content->setAccessibleName(QStringLiteral("提示"));
    content->setFixedSize(300, 120);
    auto* layout = new QVBoxLayout(content);
    for (const QString& text : {QStringLiteral("是"), QStringLiteral("否")}) {
        auto* button = new QPushButton(text, content);
        button->setObjectName(text == QStringLiteral("是") ? QStringLiteral("yes") : QStringLiteral("no"));
        layout->addWidget(button);
    }
    return content;
}

const QString pairingHint = QStringLiteral("请教师/考生双方都已连接，匹配成功后，才能抽取试题");

// The accessibility check of root (its tree written out when dumps are asked for): the unnamed controls,
// one a line; empty when every one has a name.
QString unnamedIn(QWidget* root, const QString& dumpName = {})
{
    return AccessibilityCheck::unnamed(root, dumpName).join(QLatin1Char('\n'));
}

// The element of a dumped tree with that object name and everything under it, indented from it.
QStringList subtree(const QString& tree, const QString& objectName)
{
    const QStringList lines = tree.split(QLatin1Char('\n'));
    const auto indent = [](const QString& line) { return line.size() - line.trimmed().size(); };
    QStringList found;
    for (const QString& line : lines) {
        if (found.isEmpty() && !line.endsWith(QStringLiteral(" #") + objectName))
            continue;
        if (!found.isEmpty() && indent(line) <= indent(found.first()))
            break;
        found << line;
    }
    const qsizetype root = found.isEmpty() ? 0 : indent(found.first());
    for (QString& line : found)
        line.remove(0, root);
    return found;
}

using VirtualTime::advanceUntil;
// The roster's column headers as a teacher reads them.
QStringList rosterHeaders()
{
    return {QStringLiteral("考生姓名"), QStringLiteral("岗位代码"), QStringLiteral("职位"),
            QStringLiteral("已练习"),   QStringLiteral("未练习"),   QStringLiteral("操作")};
}

} // namespace

class AccessibilityTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        Routes::registerScreens();
        Routes::registerDialogs();
        QVERIFY2(AccessibilityCheck::activate(),
                 "the accessibility bridge is off: run the test under scripts/atspi-session.sh");
    }
    void init()
    {
        ThemeUtil::apply(*qApp, chooseTheme(QString()).theme());
        fixture = std::make_unique<WindowFixture>();
        QVERIFY2(fixture->started(), qPrintable(fixture->server().errorString()));
        fixture->window().show();
        QVERIFY(QTest::qWaitForWindowExposed(&fixture->window()));
        // On a display (the bridge's X display) the window system is asked for the activation.
        fixture->window().activateWindow();
        QApplication::setActiveWindow(&fixture->window());
        QVERIFY(QTest::qWaitForWindowActive(&fixture->window()));
    }
    void cleanup()
    {
        HomeSession::finish();
        fixture.reset();
    }

    // The check itself: it finds what a reader would announce without a name, and nothing else.
    void checkFindsUnnamedControls()
    {
        QWidget root;
        root.setObjectName(QStringLiteral("checkSample"));
        auto* layout = new QVBoxLayout(&root);
        auto* iconOnly = new QPushButton(&root);
        iconOnly->setObjectName(QStringLiteral("iconOnly"));
        auto* named = new QPushButton(QStringLiteral("连接"), &root);
        auto* picture = new QLabel(&root);
        picture->setObjectName(QStringLiteral("picture"));
        QPixmap pixmap(16, 16);
        pixmap.fill(Qt::red);
        picture->setPixmap(pixmap);
        auto* decoration = new QLabel(&root);
        decoration->setPixmap(pixmap);
        Accessibility::markDecorative(decoration);
        auto* model = new QStandardItemModel(1, 1, &root);
        auto* table = new QTableView(&root);
        table->setAccessibleName(QStringLiteral("考生名单"));
        table->setModel(model);
        auto* inCell = new QPushButton;
        inCell->setObjectName(QStringLiteral("inCell"));
        inCell->setIcon(QIcon(pixmap));
        table->setIndexWidget(model->index(0, 0), inCell);
        for (QWidget* widget :
             {static_cast<QWidget*>(iconOnly), static_cast<QWidget*>(named), static_cast<QWidget*>(picture),
              static_cast<QWidget*>(decoration), static_cast<QWidget*>(table)})
            layout->addWidget(widget);
        root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&root));

        const QStringList found = AccessibilityCheck::unnamed(&root);
        QVERIFY2(found.size() == 3, qPrintable(found.join(QLatin1Char('\n'))));
        QVERIFY(found.at(0).endsWith(QStringLiteral("#iconOnly")));
        QVERIFY(found.at(1).startsWith(QStringLiteral("Graphic")) &&
                found.at(1).endsWith(QStringLiteral("#picture")));
        // A button placed over a table's cell: Tab reaches it, but the bridge publishes the cell, not the
        // button, so a reader never finds it.
        QVERIFY(found.at(2).startsWith(QStringLiteral("not in the tree: Button")) &&
                found.at(2).endsWith(QStringLiteral("#inCell")));
        QVERIFY(!AccessibilityCheck::dump(&root).contains(QStringLiteral("#inCell")));
    }

    void loginScreen()
    {
        LoginPage* page = openLogin();
        QVERIFY(page);
        QVERIFY2(AccessibilityCheck::unnamed(page).isEmpty(),
                 qPrintable(AccessibilityCheck::unnamed(page).join(QLatin1Char('\n'))));
        const QString tree = AccessibilityCheck::dump(page);
        qInfo().noquote() << "login screen:\n" << tree;
        // The fields by their labels, the password as a password; the picture as a button with its press.
        QVERIFY(tree.contains(QStringLiteral("EditableText \"班级密码\" (请输入班级密码)")));
        QVERIFY(tree.contains(QStringLiteral("{focusable,focused,password} #passwordInput")));
        QVERIFY(tree.contains(QStringLiteral("EditableText \"验证码\" (请输入验证码)")));
        QVERIFY(tree.contains(
            QStringLiteral("Button \"验证码图片\" (按下换一张验证码) {focusable} #captchaImage")));
        QVERIFY(tree.contains(QStringLiteral("Button \"登入\"")));

        // The first field has the focus when the screen opens, and only the field itself says so (not the
        // outline drawn around it); Tab follows the reading order and goes round, each stop named.
        QCOMPARE(QApplication::focusWidget(), input(page, "passwordInput"));
        QCOMPARE(
            AccessibilityCheck::focusedElements(&fixture->window()),
            QStringList{
                "EditableText \"班级密码\" (请输入班级密码) {focusable,focused,password} #passwordInput"});
        QCOMPARE(
            AccessibilityCheck::tabRound(&fixture->window()),
            (QStringList{"captchaInput", "captchaImage", "loginButton", "passwordInput", "captchaInput"}));
    }

    void captchaPictureByKeyboard_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("Space") << int(Qt::Key_Space);
        QTest::newRow("Enter") << int(Qt::Key_Enter);
        QTest::newRow("Return") << int(Qt::Key_Return);
    }
    void captchaPictureByKeyboard()
    {
        QFETCH(int, key);
        LoginPage* page = openLogin();
        QVERIFY(page);
        auto* picture = page->findChild<QLabel*>(QStringLiteral("captchaImage"));
        picture->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(picture->hasFocus());
        const QString before = page->logic()->captchaId();
        QSignalSpy captchas(page->logic(), &LoginLogic::captchaIdChanged);
        QTest::keyClick(picture, Qt::Key(key));
        QTRY_COMPARE(captchas.count(), 1);
        QVERIFY(page->logic()->captchaId() != before);

        // A screen reader presses it through its press action.
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(picture);
        QVERIFY(iface->actionInterface());
        QCOMPARE(iface->actionInterface()->actionNames().value(0), QAccessibleActionInterface::pressAction());
        iface->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QTRY_COMPARE(captchas.count(), 2);
    }

    void focusRing()
    {
        LoginPage* page = openLogin();
        QVERIFY(page);
        auto* ring = fixture->window().findChild<KeyboardSupport*>(QStringLiteral("focusRing"));
        QVERIFY(ring);
        auto* button = page->findChild<QPushButton*>(QStringLiteral("loginButton"));
        auto* picture = page->findChild<QLabel*>(QStringLiteral("captchaImage"));
        // A text field shows its own focus; a control reached by the keyboard gets the ring around it.
        QCOMPARE(ring->ringTarget(), nullptr);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), picture);
        QCOMPARE(ring->ringTarget(), picture);
        const QRect pictureRect(picture->mapTo(&fixture->window(), QPoint()), picture->size());
        QVERIFY(ring->ringRect().contains(pictureRect));
        QVERIFY(ring->ringRect() != pictureRect);
        saveScreenshot(fixture->window(), QStringLiteral("a11y-login-focus-ring"));
        QTest::keyClick(picture, Qt::Key_Tab);
        QCOMPARE(ring->ringTarget(), button);
        // A click hides it.
        QTest::mouseClick(input(page, "passwordInput"), Qt::LeftButton);
        QCOMPARE(ring->ringTarget(), nullptr);
    }

    void launchScreen()
    {
        LaunchPage page;
        page.resize(MainWindow::fixedSize);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QVERIFY2(AccessibilityCheck::unnamed(&page).isEmpty(),
                 qPrintable(AccessibilityCheck::unnamed(&page).join(QLatin1Char('\n'))));
        const QString tree = AccessibilityCheck::dump(&page);
        QVERIFY(tree.contains(QStringLiteral("ProgressBar \"正在加载\"")));
        QVERIFY(tree.contains(QStringLiteral("StaticText \"正在启动...\"")));
    }

    void headerMenu()
    {
        fixture->signIn();
        Navigator& nav = fixture->window().navigator();
        nav.replaceAll<HomePage>();
        auto* home = qobject_cast<HomePage*>(nav.topWidget());
        QVERIFY(home);
        QTRY_VERIFY(home->headLogic()->userData());
        QVERIFY2(AccessibilityCheck::unnamed(home).isEmpty(),
                 qPrintable(AccessibilityCheck::unnamed(home).join(QLatin1Char('\n'))));
        qInfo().noquote() << "home screen:\n" << AccessibilityCheck::dump(home);
        auto* headImage = home->findChild<QPushButton*>(QStringLiteral("headImage"));
        QCOMPARE(QAccessible::queryAccessibleInterface(headImage)->text(QAccessible::Name),
                 QStringLiteral("教师菜单"));

        // Enter on the head image opens the menu, with the focus inside it.
        headImage->setFocus(Qt::TabFocusReason);
        QTest::keyClick(headImage, Qt::Key_Return);
        QCOMPARE(nav.topClassName(), QStringLiteral("HeadMenu"));
        auto* barrier = nav.host()->findChild<QWidget*>(QStringLiteral("dialogBarrier"));
        QVERIFY2(AccessibilityCheck::unnamed(barrier).isEmpty(),
                 qPrintable(AccessibilityCheck::unnamed(barrier).join(QLatin1Char('\n'))));
        const QString tree = AccessibilityCheck::dump(barrier);
        qInfo().noquote() << "header menu:\n" << tree;
        QVERIFY(tree.startsWith(QStringLiteral("Dialog \"教师菜单\"")));
        QVERIFY(tree.contains(QStringLiteral("Button \"退出登录\" {focusable,focused}")));
        // Tab stays in the menu; Escape closes it and gives the focus back to the head image.
        QCOMPARE(AccessibilityCheck::tabRound(&fixture->window()),
                 (QStringList{"logoutButton", "logoutButton"}));
        // Once the panel has slid in, the ring stands round the logout button.
        auto* panel = barrier->findChild<QWidget*>(QStringLiteral("headPanel"));
        QTRY_VERIFY(!panel->findChild<QAbstractAnimation*>());
        auto* ring = fixture->window().findChild<KeyboardSupport*>(QStringLiteral("focusRing"));
        QCOMPARE(ring->ringTarget(), QApplication::focusWidget());
        const QWidget* logout = QApplication::focusWidget();
        QVERIFY(
            ring->ringRect().contains(QRect(logout->mapTo(&fixture->window(), QPoint()), logout->size())));
        saveScreenshot(fixture->window(), QStringLiteral("a11y-header-menu"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QCOMPARE(nav.routeNames(), QStringList{"HomePage"});
        QCOMPARE(QApplication::focusWidget(), headImage);
    }

    void dialogKeyboard_data()
    {
        QTest::addColumn<bool>("barrierDismissible");
        QTest::addColumn<bool>("closeOnEscape");
        QTest::newRow("closed by a click outside and by Escape") << true << true;
        QTest::newRow("compulsory: neither") << false << false;
    }
    void dialogKeyboard()
    {
        QFETCH(bool, barrierDismissible);
        QFETCH(bool, closeOnEscape);
        Navigator& nav = fixture->window().navigator();
        nav.replaceAll<LoginPage>();
        DialogOptions options;
        options.barrierDismissible = barrierDismissible;
        options.closeOnEscape = closeOnEscape;
        const RouteId dialog = nav.openDialog(twoButtonDialog, options);
        auto* content = nav.topWidget();
        auto* yes = content->findChild<QPushButton*>(QStringLiteral("yes"));
        QSignalSpy yesClicks(yes, &QPushButton::clicked);

        // The focus goes into the dialog and Tab goes round its own buttons, never to the screen below.
        QCOMPARE(QApplication::focusWidget(), yes);
        QCOMPARE(AccessibilityCheck::tabRound(&fixture->window()), (QStringList{"no", "yes", "no"}));
        // Backtab goes round the other way.
        for (const char* expected : {"yes", "no", "yes"}) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
            QCOMPARE(QApplication::focusWidget()->objectName(), QString::fromLatin1(expected));
        }

        // Enter and Space press the focused button.
        QTest::keyClick(yes, Qt::Key_Return);
        QCOMPARE(yesClicks.count(), 1);
        QTest::keyClick(yes, Qt::Key_Space);
        QCOMPARE(yesClicks.count(), 2);

        QTest::keyClick(yes, Qt::Key_Escape);
        QCOMPARE(nav.contains(dialog), !closeOnEscape);
        if (closeOnEscape) {
            // Back in the screen that was below, at the control that had the focus.
            QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("passwordInput"));
        }
    }

    // A dialog is named by its content's title, and renamed (the reader told) when the title changes.
    void dialogNamedByItsTitle()
    {
        Navigator& nav = fixture->window().navigator();
        nav.replaceAll<LoginPage>();
        nav.openDialog([] {
            auto* content = new QLabel(QStringLiteral("考生正在选取题目..."));
            content->setWindowTitle(content->text());
            return content;
        });
        auto* barrier = nav.host()->findChild<QWidget*>(QStringLiteral("dialogBarrier"));
        QAccessibleInterface* dialog = QAccessible::queryAccessibleInterface(barrier);
        QCOMPARE(dialog->role(), QAccessible::Dialog);
        QCOMPARE(dialog->text(QAccessible::Name), QStringLiteral("考生正在选取题目..."));
        AccessibleEventLog events;
        nav.topWidget()->setWindowTitle(QStringLiteral("正在获取试题..."));
        QCOMPARE(dialog->text(QAccessible::Name), QStringLiteral("正在获取试题..."));
        QCOMPARE(events.texts(QAccessible::NameChanged), QStringList{QStringLiteral("正在获取试题...")});
    }

    void toastsAreAlerts()
    {
        AccessibleEventLog events;
        const QString longText = QStringLiteral("服务器说：") + QString(300, QChar(0x957f));
        Shell::showHint(QStringLiteral("密码不能为空"));
        Shell::showTextToast(QStringLiteral("下载完成，请按照提示完成安装"));
        Shell::showHint(longText);
        const QStringList alerts = events.texts(QAccessible::Alert);
        QCOMPARE(alerts.size(), 3);
        QCOMPARE(alerts.at(0), QStringLiteral("密码不能为空"));
        QCOMPARE(alerts.at(1), QStringLiteral("下载完成，请按照提示完成安装"));
        // The whole text as the toast keeps it, not the two lines drawn.
        QCOMPARE(alerts.at(2), fixture->window().toasts().shownText());
        QVERIFY(fixture->window().toasts().shownDisplayText() != alerts.at(2));
        auto* toast = fixture->window().findChild<QWidget*>(QStringLiteral("toastHint"));
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(toast);
        QCOMPARE(iface->role(), QAccessible::AlertMessage);
    }

    // The roster: a dialog named by the exam whose grid is a table: the six column headers, then a cell per
    // value named by its text, and in each row's last cell the start button, named by its student and
    // disabled for one with nothing left (the cell named and disabled with it). Read through the Table
    // interface as a reader reads it. The grid is one tab stop; the arrow keys move the current cell, which
    // the reader is told and the ring goes round; Space and Enter on a last cell press its button.
    void rosterDialog()
    {
        QWidget* roster = openRoster();
        QVERIFY(roster);
        auto* barrier =
            fixture->window().navigator().host()->findChild<QWidget*>(QStringLiteral("dialogBarrier"));
        const QString missing = unnamedIn(barrier);
        QVERIFY2(missing.isEmpty(), qPrintable(missing));
        const QString tree = AccessibilityCheck::dump(barrier);
        qInfo().noquote() << "roster:\n" << tree;
        const QString title = roster->findChild<QLabel*>(QStringLiteral("rosterTitle"))->text();
        QVERIFY(!title.isEmpty());
        QVERIFY(tree.startsWith(QStringLiteral("Dialog \"%1\"").arg(title)));
        const QList<PracticeStudent> students = server().students();
        QCOMPARE(students.value(2).notPracticedCount, 0);
        QStringList expected{QStringLiteral("Table \"%1\" {focusable,focused} #rosterGrid").arg(title)};
        for (const QString& header : rosterHeaders())
            expected << QStringLiteral("  ColumnHeader \"%1\"").arg(header);
        for (int row = 0; row < students.size(); ++row) {
            const PracticeStudent& student = students[row];
            const QStringList texts{student.name, student.jobCode, student.jobName,
                                    QString::number(student.practicedCount),
                                    QString::number(student.notPracticedCount)};
            for (int column = 0; column < texts.size(); ++column)
                expected << QStringLiteral("  Cell \"%1\" {focusable%2} #rosterCell_%3_%4")
                                .arg(texts[column],
                                     row == 0 && column == 0 ? QStringLiteral(",focused") : QString())
                                .arg(row)
                                .arg(column);
            const QString start = QStringLiteral("开始练习：") + student.name;
            expected << QStringLiteral("  Cell \"%1\" {focusable%2} #rosterAction_%3")
                            .arg(start, row == 2 ? QStringLiteral(",disabled") : QString())
                            .arg(row)
                     << QStringLiteral("    Button \"%1\"%2 #rosterStart_%3")
                            .arg(start, row == 2 ? QStringLiteral(" {disabled}") : QString())
                            .arg(row);
        }
        QCOMPARE(subtree(tree, QStringLiteral("rosterGrid")), expected);

        // The Table interface: the size, the headers, a cell's place and its column's header.
        QAccessibleInterface* grid = AccessibilityCheck::find(barrier, QAccessible::Table, title);
        QVERIFY(grid && grid->tableInterface());
        QAccessibleTableInterface* table = grid->tableInterface();
        QCOMPARE(table->rowCount(), int(students.size()));
        QCOMPARE(table->columnCount(), 6);
        for (int column = 0; column < 6; ++column)
            QCOMPARE(table->columnDescription(column), rosterHeaders().at(column));
        QAccessibleInterface* name = table->cellAt(1, 0);
        QCOMPARE(name->text(QAccessible::Name), students.at(1).name);
        QCOMPARE(name->parent(), grid);
        QAccessibleTableCellInterface* place = name->tableCellInterface();
        QVERIFY(place);
        QCOMPARE(place->rowIndex(), 1);
        QCOMPARE(place->columnIndex(), 0);
        QCOMPARE(place->columnHeaderCells().value(0)->text(QAccessible::Name), QStringLiteral("考生姓名"));
        for (int child = 0; child < grid->childCount(); ++child)
            QCOMPARE(grid->indexOfChild(grid->child(child)), child);

        // The grid is the one tab stop, at its first cell.
        auto* gridWidget = roster->findChild<WidgetGrid*>(QStringLiteral("rosterGrid"));
        QCOMPARE(QApplication::focusWidget(), gridWidget);
        QCOMPARE(AccessibilityCheck::tabRound(&fixture->window()), (QStringList{"rosterGrid", "rosterGrid"}));
        QCOMPARE(AccessibilityCheck::focusedElements(barrier),
                 (QStringList{QStringLiteral("Table \"%1\" {focusable,focused} #rosterGrid").arg(title),
                              expected.at(7).trimmed()}));
        AccessibleEventLog events;
        QTest::keyClick(gridWidget, Qt::Key_Down);
        QTest::keyClick(gridWidget, Qt::Key_End);
        const QString secondStart = QStringLiteral("开始练习：") + students.at(1).name;
        QCOMPARE(events.texts(QAccessible::Focus), (QStringList{students.at(1).name, secondStart}));
        QCOMPARE(grid->focusChild(), table->cellAt(1, 5));
        auto* ring = fixture->window().findChild<KeyboardSupport*>(QStringLiteral("focusRing"));
        auto* actionCell = roster->findChild<QWidget*>(QStringLiteral("rosterAction_1"));
        QCOMPARE(ring->ringTarget(), actionCell);
        QVERIFY(ring->ringRect().contains(
            QRect(actionCell->mapTo(&fixture->window(), QPoint()), actionCell->size())));
        saveScreenshot(fixture->window(), QStringLiteral("a11y-roster-focus-ring"));

        // Not paired yet: Space and Enter press the button, which only gives the pairing hint. Nothing
        // happens on the disabled one, nor on a text.
        events.clear();
        QTest::keyClick(gridWidget, Qt::Key_Space);
        QTest::keyClick(gridWidget, Qt::Key_Return);
        QTest::keyClick(gridWidget, Qt::Key_Down);
        QTest::keyClick(gridWidget, Qt::Key_Return);
        QTest::keyClick(gridWidget, Qt::Key_Left);
        QTest::keyClick(gridWidget, Qt::Key_Space);
        QCOMPARE(events.texts(QAccessible::Focus),
                 (QStringList{QStringLiteral("开始练习：") + students.at(2).name,
                              QString::number(students.at(2).notPracticedCount)}));
        QCOMPARE(events.texts(QAccessible::Alert), (QStringList{pairingHint, pairingHint}));
        QVERIFY(HomeSession::shown(fixture->window(), QStringLiteral("rosterDialog")));

        // A reader presses a start button inside its cell through the button's action: the same checks as a
        // click, so the same hint while not paired.
        QAccessibleInterface* second = table->cellAt(1, 5)->child(0);
        QVERIFY(second && second->actionInterface());
        QCOMPARE(second->role(), QAccessible::Button);
        QCOMPARE(second->text(QAccessible::Name), secondStart);
        QCOMPARE(second->actionInterface()->actionNames().value(0),
                 QAccessibleActionInterface::pressAction());
        events.clear();
        second->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QTRY_COMPARE(events.texts(QAccessible::Alert), QStringList{pairingHint});
        QVERIFY(table->cellAt(2, 5)->child(0)->state().disabled);
    }

    // Down past the rows shown brings the current row into view, and the ring with it.
    void rosterScrollsToTheCurrentRow()
    {
        Json students = Json::array();
        for (int i = 0; i < 15; ++i)
            students.push_back(Json{{"student_name", "考生" + std::to_string(i + 1)},
                                    {"job_code", "J" + std::to_string(i)},
                                    {"job_name", "岗位"},
                                    {"practiced_count", 0},
                                    {"not_practiced_count", 1},
                                    {"student_id", 3000 + i}});
        server().injectFault(PracticeFault::data(Json{{"id", 9}, {"name", "长名单"}, {"students", students}}),
                             1, QStringLiteral("/teacher/exam/pull"));
        QWidget* roster = openRoster();
        QVERIFY(roster);
        auto* grid = roster->findChild<WidgetGrid*>(QStringLiteral("rosterGrid"));
        AccessibleEventLog events;
        for (int row = 1; row < 15; ++row)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        QCOMPARE(grid->currentIndex().row(), 14);
        QCOMPARE(events.texts(QAccessible::Focus).value(13), QStringLiteral("考生15"));
        QVERIFY(grid->rowAt(0) > 0); // scrolled: the first row shown is a later one
        auto* last = roster->findChild<QWidget*>(QStringLiteral("rosterCell_14_0"));
        const QRect shown(last->mapTo(grid->viewport(), QPoint()), last->size());
        QVERIFY(grid->viewport()->rect().contains(shown));
        auto* ring = fixture->window().findChild<KeyboardSupport*>(QStringLiteral("focusRing"));
        QCOMPARE(ring->ringTarget(), last);
        QVERIFY(ring->ringRect().contains(QRect(last->mapTo(&fixture->window(), QPoint()), last->size())));
    }

    // A grid whose cells are not all shown by widgets: the others are cells of their own, which follow the
    // model when rows come before them; without its header the grid has no header cells. A cell holding a
    // button presses it by its action as Enter does.
    void widgetGridCellsWithoutWidgets()
    {
        QStandardItemModel model(2, 2);
        model.setHorizontalHeaderLabels({QStringLiteral("姓名"), QStringLiteral("操作")});
        model.setItem(0, 0, new QStandardItem(QStringLiteral("甲")));
        model.setItem(1, 0, new QStandardItem(QStringLiteral("乙")));
        WidgetGrid grid;
        grid.setAccessibleName(QStringLiteral("名单"));
        grid.setModel(&model);
        auto* holder = new QWidget;
        auto* button = new QPushButton(QStringLiteral("选"), holder);
        button->setAccessibleName(QStringLiteral("选：甲"));
        button->setFocusPolicy(Qt::NoFocus);
        new QVBoxLayout(holder);
        holder->layout()->addWidget(button);
        grid.setCellWidget(model.index(0, 1), holder);
        QSignalSpy presses(button, &QPushButton::clicked);
        grid.resize(300, 200);
        grid.show();
        QVERIFY(QTest::qWaitForWindowExposed(&grid));

        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&grid);
        QCOMPARE(AccessibilityCheck::dump(&grid), QStringLiteral("Table \"名单\" {focusable}\n"
                                                                 "  ColumnHeader \"姓名\"\n"
                                                                 "  ColumnHeader \"操作\"\n"
                                                                 "  Cell \"甲\" {focusable}\n"
                                                                 "  Cell \"选：甲\" {focusable}\n"
                                                                 "    Button \"选：甲\"\n"
                                                                 "  Cell \"乙\" {focusable}\n"
                                                                 "  Cell \"\" {focusable}"));
        QAccessibleTableInterface* table = iface->tableInterface();
        QCOMPARE(table->cellAt(0, 0)->object(), nullptr);
        QCOMPARE(table->cellAt(0, 1)->object(), holder);
        QCOMPARE(table->cellAt(0, 1)->actionInterface()->actionNames().value(0),
                 QAccessibleActionInterface::pressAction());
        table->cellAt(0, 1)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(presses.count(), 1);
        grid.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&grid));
        grid.setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(grid.hasFocus());
        QCOMPARE(grid.currentIndex(), model.index(0, 0));
        QTest::keyClick(&grid, Qt::Key_Right);
        QTest::keyClick(&grid, Qt::Key_Space);
        QCOMPARE(presses.count(), 2);

        model.insertRow(0, new QStandardItem(QStringLiteral("丙")));
        QCOMPARE(table->rowCount(), 3);
        QCOMPARE(table->cellAt(1, 0)->text(QAccessible::Name), QStringLiteral("甲"));
        QCOMPARE(table->cellAt(2, 0)->text(QAccessible::Name), QStringLiteral("乙"));
        QCOMPARE(table->cellAt(1, 1)->object(), holder);
        QCOMPARE(iface->indexOfChild(table->cellAt(1, 1)), 2 + 1 * 2 + 1);
        grid.horizontalHeader()->hide();
        QCOMPARE(iface->childCount(), 6);
        QCOMPARE(iface->child(0), table->cellAt(0, 0));
        for (int child = 0; child < iface->childCount(); ++child)
            QCOMPARE(iface->indexOfChild(iface->child(child)), child);
    }

    // The update offer: every button named in each state, the icon left out, the bar read as "下载进度" with
    // its value; Tab in reading order; Escape does nothing.
    void updateDialog()
    {
        AccessibleEventLog events;
        // The offer with its download, as on Windows.
        UpdateProcedure::Seams seams = UpdateProcedure::Seams::platform();
        seams.installerRunsHere = true;
        const QUrl link = server().addDownload(QStringLiteral("stall.exe"),
                                               PracticeDownload::stall(1000, QByteArray(370, 'M')));
        Navigator& nav = fixture->window().navigator();
        nav.replaceAll(QStringLiteral("LaunchPage"), [] { return new QLabel; });
        DialogOptions options;
        options.barrierDismissible = false;
        options.closeOnEscape = false;
        const RouteId route = nav.openDialog(
            [link, seams] {
                return new UpdateDialog(
                    UpdateDialogRequest{VersionInfo{QStringLiteral("v9.9.9"), link.toString()}, seams});
            },
            options);
        auto* dialog = qobject_cast<UpdateDialog*>(nav.topWidget());
        QVERIFY(dialog);
        auto* barrier = nav.host()->findChild<QWidget*>(QStringLiteral("dialogBarrier"));
        const auto check = [barrier](const QString& state) {
            const QString missing = unnamedIn(barrier, QStringLiteral("updateDialog-") + state);
            const QString tree = AccessibilityCheck::dump(barrier);
            qInfo().noquote() << "update dialog," << state << ":\n" << tree;
            return missing.isEmpty() ? tree : QStringLiteral("unnamed: ") + missing;
        };

        QString tree = check(QStringLiteral("offer"));
        QVERIFY2(tree.startsWith(QStringLiteral("Dialog \"发现新版本 v9.9.9\"")), qPrintable(tree));
        QVERIFY(tree.contains(QStringLiteral("Client \"\" #updateIcon"))); // decoration: a reader skips it
        QVERIFY(tree.contains(QStringLiteral("Button \"退出\" {focusable,focused} #updateLeftButton")));
        QVERIFY(tree.contains(QStringLiteral("Button \"立即更新\" {focusable} #updateRightButton")));
        QCOMPARE(AccessibilityCheck::tabRound(&fixture->window()),
                 (QStringList{"updateRightButton", "updateLeftButton", "updateRightButton"}));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QVERIFY(nav.contains(route));
        auto* ring = fixture->window().findChild<KeyboardSupport*>(QStringLiteral("focusRing"));
        QCOMPARE(ring->ringTarget(), dialog->findChild<QPushButton*>(QStringLiteral("updateRightButton")));
        saveScreenshot(fixture->window(), QStringLiteral("a11y-update-offer"));

        // Space on "立即更新": the bar is read with the percent shown beside it, and its changes reported.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QVERIFY(advanceUntil([dialog] { return dialog->state().downloadProgress() > 0; }));
        tree = check(QStringLiteral("downloading"));
        QVERIFY2(tree.contains(QStringLiteral("ProgressBar \"下载进度\" = \"37\" [37 of 0..100] {read-only} "
                                              "#updateProgressBar")),
                 qPrintable(tree));
        QVERIFY(tree.contains(QStringLiteral("StaticText \"正在下载 37%\"")));
        QVERIFY(tree.contains(QStringLiteral("Button \"取消下载\" {focusable,focused} #updateLeftButton")));
        QVERIFY(events.texts(QAccessible::ValueChanged).contains(QStringLiteral("37")));
        QCOMPARE(AccessibilityCheck::tabRound(&fixture->window()),
                 (QStringList{"updateLeftButton", "updateLeftButton"}));
        saveScreenshot(fixture->window(), QStringLiteral("a11y-update-downloading"));

        // Enter on "取消下载": the failed state, its two buttons named.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QVERIFY(advanceUntil([dialog] { return dialog->state().downloadFailed(); }));
        tree = check(QStringLiteral("failed"));
        QVERIFY(tree.contains(QStringLiteral("StaticText \"下载失败，请检查网络连接后重试\"")));
        QVERIFY(tree.contains(QStringLiteral("Button \"暂不更新\"")));
        QVERIFY(tree.contains(QStringLiteral("Button \"重试\"")));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QVERIFY(nav.contains(route));
    }

    // From the login screen to a practice that has started, with the keyboard alone: sign in, pull the exam,
    // start the second student's practice from the roster; the waiting dialog shows while the examinee
    // chooses, and the examinee then receives the questions.
    void keyboardOnlySignIn()
    {
        fixture->useRelay();
        PracticeExaminee& examinee = server().examinee();
        const PracticeStudent student = server().students().value(1);
        const PracticeUnit unit = student.units.value(0);
        examinee.setChoice(unit.id, PracticeExaminee::never);
        examinee.start();

        LoginPage* page = openLogin();
        QVERIFY(page);
        LoginLogic* logic = page->logic();
        // The focus starts in the password field.
        type(server().password());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        type(server().captchaAnswer(logic->captchaId()));
        // Enter in a field does not log in: a new captcha asked for afterwards arrives, and no login came
        // before it.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter);
        QSignalSpy captchas(logic, &LoginLogic::captchaIdChanged);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("captchaImage"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QTRY_COMPARE(captchas.count(), 1);
        QVERIFY(server().requests(QStringLiteral("/base/teacher/login")).isEmpty());
        // Back to the field, whose text Backtab selects, for the new picture's answer.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        type(server().captchaAnswer(logic->captchaId()));
        // Tab past the picture to the login button, and Enter.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("loginButton"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        Navigator& nav = fixture->window().navigator();
        QTRY_COMPARE(nav.routeNames(), QStringList{"HomePage"});
        QVERIFY(QApplication::focusWidget());
        QVERIFY(nav.topWidget()->isAncestorOf(QApplication::focusWidget()));

        // The home screen connects a second after it has read the login; the examinee is waiting.
        auto* home = Registry::instance().find<HomeLogic>();
        QVERIFY(home);
        QVERIFY(advanceUntil([home] { return home->connectionStatus() == QStringLiteral("匹配成功"); }));
        // Tab from the head image to the pull button, and Space.
        QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("headImage"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("actionButton1"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QTRY_VERIFY(HomeSession::shown(fixture->window(), QStringLiteral("rosterDialog")));

        // Down to the second student's row, End to its start button, and Enter.
        QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("rosterGrid"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_End);
        QAccessibleInterface* grid = QAccessible::queryAccessibleInterface(QApplication::focusWidget());
        QVERIFY(grid->focusChild());
        QCOMPARE(grid->focusChild()->text(QAccessible::Name), QStringLiteral("开始练习：") + student.name);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QVERIFY(!HomeSession::shown(fixture->window(), QStringLiteral("rosterDialog")));

        // The waiting dialog, named by its text, holds the focus and keeps Tab and Escape; the examinee has
        // the student's units.
        QTRY_VERIFY(HomeSession::shown(fixture->window(), QStringLiteral("waitingDialog")));
        QTRY_COMPARE(examinee.framesOfType(QStringLiteral("select_start")).size(), 1);
        QCOMPARE(examinee.offeredUnitIds().size(), student.units.size());
        auto* barrier = nav.host()->findChild<QWidget*>(QStringLiteral("dialogBarrier"));
        const QString missing = unnamedIn(barrier);
        QVERIFY2(missing.isEmpty(), qPrintable(missing));
        const QString tree = AccessibilityCheck::dump(barrier);
        qInfo().noquote() << "waiting dialog:\n" << tree;
        QVERIFY2(tree.startsWith(QStringLiteral("Dialog \"考生正在选取题目...\" {focusable,focused}")),
                 qPrintable(tree));
        QVERIFY(tree.contains(QStringLiteral("ProgressBar \"正在加载\"")));
        QVERIFY(tree.contains(QStringLiteral("StaticText \"考生正在选取题目...\"")));
        QCOMPARE(AccessibilityCheck::tabRound(&fixture->window()),
                 (QStringList{"dialogBarrier", "dialogBarrier"}));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QVERIFY(HomeSession::shown(fixture->window(), QStringLiteral("waitingDialog")));
        // Once the examinee's greeting has gone (a hint stays two seconds), while the wait goes on.
        Clock::instance().advance(2s);
        QVERIFY(HomeSession::shown(fixture->window(), QStringLiteral("waitingDialog")));
        saveScreenshot(fixture->window(), QStringLiteral("a11y-waiting-dialog"));

        // The examinee chooses: the practice goes on with that unit's questions.
        examinee.chooseUnit(unit.id);
        QTRY_COMPARE(home->selectedUnitId(), unit.id);
        Clock::instance().advance(1s);
        QVERIFY(!HomeSession::shown(fixture->window(), QStringLiteral("waitingDialog")));
        QCOMPARE(home->currentUnitId(), unit.id);
        QTRY_COMPARE(examinee.framesOfType(QStringLiteral("question")).size(), 1);
        const QUrlQuery query =
            server().requests(QStringLiteral("/teacher/exam/questions")).value(0).queryItems();
        QCOMPARE(query.queryItemValue(QStringLiteral("student_id")), QString::number(student.id));
        QCOMPARE(query.queryItemValue(QStringLiteral("unit_id")), QString::number(unit.id));
    }

    // The home screen during a practice: the questions with the highlighted card, the examinee's details and
    // the timer running. Every control named; the values that change are texts and report their changes.
    void homeScreenDuringAPractice()
    {
        HomeSession::prepare(*fixture);
        const auto finish = qScopeGuard([] { HomeSession::finish(); });
        AccessibleEventLog events;
        Navigator& nav = fixture->window().navigator();
        nav.replaceAll<HomePage>();
        auto* home = qobject_cast<HomePage*>(nav.topWidget());
        QVERIFY(home);
        HomeLogic* homeLogic = home->state().homeLogic;
        ExamLogic* exam = home->state().examLogic;
        QTRY_COMPARE(homeLogic->loginCode(), server().loginCode());
        Clock::instance().advance(1s);
        server().examinee().setChoice(0, 0);
        server().examinee().start();
        QTRY_COMPARE(homeLogic->connectionStatus(), QStringLiteral("匹配成功"));
        auto* startPause = home->findChild<QAbstractButton*>(QStringLiteral("actionButton2"));
        QCOMPARE(startPause->accessibleName(), QStringLiteral("开始计时"));

        // A run as the roster starts it.
        const PracticeStudent student = server().students().first();
        const auto run = startTask(exam->startPractice(student.id, server().examId()));
        exam->animateToItem(0);
        QTRY_VERIFY(homeLogic->selectedUnitId() > 0);
        Clock::instance().advance(1s);
        QTRY_VERIFY(run->done);
        const QList<PracticeQuestion> questions = server().unit(student.units.first().id).questions;
        QCOMPARE(exam->questions().size(), questions.size());
        startPause->click();
        // The name follows the running state as the picture does, once the timer's event has arrived.
        QTRY_COMPARE(startPause->accessibleName(), QStringLiteral("暂停计时"));
        Clock::instance().advance(10s);
        QCoreApplication::processEvents();

        QVERIFY2(AccessibilityCheck::unnamed(home).isEmpty(),
                 qPrintable(AccessibilityCheck::unnamed(home).join(QLatin1Char('\n'))));
        const QString tree = AccessibilityCheck::dump(home);
        qInfo().noquote() << "home screen during a practice:\n" << tree;
        QVERIFY(tree.contains(QStringLiteral("Button \"暂停计时\"")));
        QVERIFY(tree.contains(QStringLiteral("StaticText \"剩余时间：14:50\" #timeDisplay")));
        QVERIFY(
            tree.contains(QStringLiteral("StaticText \"连接状态：匹配成功\" {read-only} #connectionStatus")));
        QVERIFY(
            tree.contains(QStringLiteral("StaticText \"学生端登录码：%1\" {focusable,read-only} #loginCode")
                              .arg(server().loginCode())));
        QVERIFY(tree.contains(
            QStringLiteral("StaticText \"考生姓名：%1\" {read-only} #studentName").arg(student.name)));
        QVERIFY(tree.contains(QStringLiteral("List \"试题列表\"")));
        for (qsizetype i = 0; i < questions.size(); ++i)
            QVERIFY2(tree.contains(QStringLiteral("\"第%1题：%2\"").arg(i + 1).arg(questions.at(i).title)),
                     qPrintable(questions.at(i).title));
        // The digits are not read one by one.
        QVERIFY(tree.contains(QStringLiteral("#timePiece2")));
        QVERIFY(!tree.contains(QStringLiteral("StaticText \"4\" #timePiece2")));

        // Each change of these values reached the accessibility bus.
        const QStringList changes = events.texts(QAccessible::ValueChanged);
        for (const QString& value :
             {server().loginCode(), QStringLiteral("正在连接..."), QStringLiteral("匹配成功"), student.name,
              student.jobCode, student.jobDesc, QStringLiteral("剩余时间：14:59"),
              QStringLiteral("剩余时间：14:50")})
            QVERIFY2(changes.contains(value), qPrintable(value));
        saveScreenshot(fixture->window(), QStringLiteral("a11y-home-during-practice"));

        // A card's default action, as a reader invokes it, does what a click does: the card is highlighted
        // and the examinee's view moves to it.
        QVERIFY(questions.size() >= 2);
        QAccessibleInterface* card = AccessibilityCheck::find(
            home, QAccessible::ListItem, QStringLiteral("第2题：") + questions.at(1).title);
        QVERIFY(card && card->actionInterface());
        QCOMPARE(card->actionInterface()->actionNames().value(0), QAccessibleActionInterface::pressAction());
        server().examinee().clearFrames();
        card->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(exam->highlightedIndexes(), QList<int>{1});
        QTRY_COMPARE(server().examinee().framesOfType(QStringLiteral("animate")).size(), 1);
        const Json animate =
            Json::parse(server().examinee().framesOfType(QStringLiteral("animate")).first().toStdString());
        QCOMPARE(animate.value("message", std::string()), std::string("1"));

        // Each stop of the screen's Tab round (buttons, the login code, the list at its current card) is
        // told to the reader by its name.
        const QString round = AccessibilityCheck::tabRound(&fixture->window()).join(QLatin1Char('\n'));
        QVERIFY2(!round.contains(QStringLiteral("unnamed focus")), qPrintable(round));
        qInfo().noquote() << "home screen's Tab round:\n" << round;
    }

    // Text set through the accessibility interface (as dictation and voice-control tools set it over the bus)
    // reaches the login's controllers as typed text does, and the login goes through.
    void signInWithTextSetThroughTheInterface()
    {
        LoginPage* page = openLogin();
        QVERIFY(page);
        QAccessibleInterface* password =
            AccessibilityCheck::find(page, QAccessible::EditableText, QStringLiteral("班级密码"));
        QAccessibleInterface* captcha =
            AccessibilityCheck::find(page, QAccessible::EditableText, QStringLiteral("验证码"));
        QVERIFY(password && password->editableTextInterface() && password->textInterface());
        QVERIFY(captcha && captcha->editableTextInterface() && captcha->textInterface());
        const auto setText = [](QAccessibleInterface* field, const QString& text) {
            field->editableTextInterface()->replaceText(0, field->textInterface()->characterCount(), text);
        };
        setText(password, QStringLiteral("draft"));
        setText(password, server().password());
        setText(captcha, server().captchaAnswer(page->logic()->captchaId()));
        QCOMPARE(page->logic()->passwordController.text(), server().password());
        QCOMPARE(page->logic()->captchaController.text(), server().captchaAnswer(page->logic()->captchaId()));
        QAccessibleInterface* login =
            AccessibilityCheck::find(page, QAccessible::Button, QStringLiteral("登入"));
        QVERIFY(login && login->actionInterface());
        login->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QTRY_COMPARE(fixture->window().navigator().routeNames(), QStringList{"HomePage"});
    }

    // The confirm dialog of the exam pull: named, the focus inside on "是", Tab round its two buttons, and
    // Escape closes it without an answer, back at the pull button.
    void confirmDialog()
    {
        fixture->signIn();
        Navigator& nav = fixture->window().navigator();
        nav.replaceAll<HomePage>();
        auto* home = qobject_cast<HomePage*>(nav.topWidget());
        QVERIFY(home);
        home->state().homeLogic->setCurrentUnitId(12);
        const qsizetype logLines = home->state().homeLogic->logs().size();
        auto* pull = home->findChild<QAbstractButton*>(QStringLiteral("actionButton1"));
        QCOMPARE(pull->accessibleName(), QStringLiteral("抽取试题"));
        pull->setFocus(Qt::TabFocusReason);
        QTest::keyClick(pull, Qt::Key_Return);
        QCOMPARE(nav.topClassName(), QStringLiteral("ConfirmDialog"));

        auto* barrier = nav.host()->findChild<QWidget*>(QStringLiteral("dialogBarrier"));
        QVERIFY2(AccessibilityCheck::unnamed(barrier).isEmpty(),
                 qPrintable(AccessibilityCheck::unnamed(barrier).join(QLatin1Char('\n'))));
        const QString tree = AccessibilityCheck::dump(barrier);
        qInfo().noquote() << "confirm dialog:\n" << tree;
        QVERIFY(tree.startsWith(QStringLiteral("Dialog \"提示\"")));
        QVERIFY(tree.contains(QStringLiteral("\"提示\" (考生是否已完成当前答题？) #confirmDialog")));
        QVERIFY(tree.contains(QStringLiteral("StaticText \"考生是否已完成当前答题？\"")));
        QVERIFY(tree.contains(QStringLiteral("Button \"是\" {focusable,focused} #confirmYes")));
        QVERIFY(tree.contains(QStringLiteral("Button \"否\" {focusable} #confirmNo")));
        QCOMPARE(AccessibilityCheck::tabRound(&fixture->window()),
                 (QStringList{"confirmNo", "confirmYes", "confirmNo"}));
        // The examinee panel's rows settle in the layout's next pass; short values never scroll.
        auto* userInfo = home->findChild<QScrollArea*>(QStringLiteral("userInfoScroll"));
        QTRY_VERIFY(!userInfo->verticalScrollBar()->isVisible());
        saveScreenshot(fixture->window(), QStringLiteral("a11y-confirm-dialog"));

        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QCOMPARE(nav.routeNames(), QStringList{"HomePage"});
        QCOMPARE(QApplication::focusWidget(), pull);
        // No answer: nothing pulled, the unit stays.
        QCOMPARE(home->state().homeLogic->logs().size(), logLines);
        QCOMPARE(home->state().homeLogic->currentUnitId(), 12);
    }

private:
    PracticeServer& server() { return fixture->server(); }

    static QLineEdit* input(QWidget* page, const char* name)
    {
        return page->findChild<QLineEdit*>(QString::fromLatin1(name));
    }

    static void type(const QString& text) { QTest::keyClicks(QApplication::focusWidget(), text); }

    // A stand-in home screen connected to the relay without the examinee, and the roster its pull opens.
    QWidget* openRoster()
    {
        HomeSession::prepare(*fixture);
        HomeLogic* home = HomeSession::open(*fixture, false);
        if (!home)
            return nullptr;
        startTask(home->pullExam());
        if (!QTest::qWaitFor(
                [this] { return HomeSession::shown(fixture->window(), QStringLiteral("rosterDialog")); },
                15000))
            return nullptr;
        return HomeSession::shown(fixture->window(), QStringLiteral("rosterDialog"));
    }

    // Opens the login screen and waits for both of its first captchas.
    LoginPage* openLogin()
    {
        Navigator& nav = fixture->window().navigator();
        nav.replaceAll<LoginPage>();
        auto* page = qobject_cast<LoginPage*>(nav.topWidget());
        if (!page || !page->logic())
            return nullptr;
        QSignalSpy captchas(page->logic(), &LoginLogic::captchaIdChanged);
        if (!QTest::qWaitFor([&captchas] { return captchas.count() >= 2; }, 15000))
            return nullptr;
        return page;
    }

    std::unique_ptr<WindowFixture> fixture;
};

QUORVANE_TEST_MAIN(AccessibilityTest)
#include "tst_accessibility.moc"
