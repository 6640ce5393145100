// The application frame: translation tables, the frame settings and the fixed window.
#include "support/task_runner.h"
#include "support/test_app.h"

#include "app/my_app.h"
#include "component/messages.h"
#include "framework/widgets/main_window.h"
#include "state.h"
#include "theme/my_theme.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>

class AppFrameTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void bundledTablesLoad()
    {
        MainWindow window(QStringLiteral("test")); // makes the bundled assets available
        Messages messages;
        auto loaded = startTask(messages.init());
        QVERIFY(loaded->done);
        QVERIFY2(!loaded->failure, qPrintable(loaded->failure.value_or(QString())));
        QCOMPARE(messages.keys.keys().size(), 2);
        QVERIFY(!messages.keys.value(QStringLiteral("zh_CN")).isEmpty());
        QVERIFY(!messages.keys.value(QStringLiteral("en_US")).isEmpty());
    }

    void brokenTables_data()
    {
        QTest::addColumn<QByteArray>("content"); // empty: the file is missing
        QTest::addColumn<bool>("fails");
        QTest::newRow("missing") << QByteArray() << true;
        QTest::newRow("not JSON") << QByteArray("{\"a\": ") << true;
        QTest::newRow("not an object") << QByteArray("[\"a\"]") << true;
        QTest::newRow("a number value") << QByteArray("{\"a\": 1}") << true;
        QTest::newRow("a nested value") << QByteArray("{\"a\": {\"b\": \"c\"}}") << true;
        QTest::newRow("empty object") << QByteArray("{}") << false;
    }
    void brokenTables()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, fails);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("table.json"));
        if (!content.isEmpty()) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        Messages messages;
        messages.keys.insert(QStringLiteral("zh_CN"), {{QStringLiteral("old"), QStringLiteral("旧")}});
        auto loaded = startTask(messages.load(QStringLiteral("zh_CN"), path));
        QVERIFY(loaded->done);
        QCOMPARE(bool(loaded->failure), fails);
        if (!fails)
            QVERIFY(messages.keys.value(QStringLiteral("zh_CN")).isEmpty()); // replaced by the empty table
    }

    void frameSettings()
    {
        const AppFrame frame = MyApp(chooseTheme(QString())).build();
        QCOMPARE(frame.title, QStringLiteral("Quorvane"));
        QCOMPARE(frame.locale, QStringLiteral("zh"));
        QCOMPARE(frame.supportedLocales, (QStringList{"en", "zh"}));
        QCOMPARE(frame.translations, &message());
        QCOMPARE(frame.theme.pageBackground, chooseTheme(QString()).background());
    }

    void windowIsFixedCentredAndShown()
    {
        MainWindow window(QStringLiteral("Quorvane"));
        window.showMaximized();
        window.applyWindowOptions();
        QVERIFY(window.isVisible());
        QVERIFY(!(window.windowState() & Qt::WindowMaximized));
        QCOMPARE(window.size(), MainWindow::fixedSize);
        QCOMPARE(window.minimumSize(), MainWindow::fixedSize);
        QCOMPARE(window.maximumSize(), MainWindow::fixedSize);
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        // centre() rounds, so allow a pixel each way
        QVERIFY((window.geometry().center() - screen.center()).manhattanLength() <= 2);
    }
};

QUORVANE_TEST_MAIN(AppFrameTest)
#include "tst_app_frame.moc"
