// The installation's settings: the command line over the settings file over the defaults, the requests that
// end the program before it starts, and the settings file the package installs.
#include "support/test_app.h"

#include "base/settings.h"
#include "quorvane_version.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace {
// The settings file the package installs, written from the table of settings when the program is built.
const QString installedFile = QStringLiteral(QUORVANE_INSTALLED_CONF);

using Values = QMap<QString, QString>;

// Flattens the settings into a map under their option names, so that one QCOMPARE covers all seven
// values. defaults() takes its keys from InstallationSettings::keys(), so a key added to that
// table has to be added here too, or the two maps differ in size and the rows built on defaults()
// fail.
Values valuesOf(const InstallationSettings& settings)
{
    return {{QStringLiteral("api-origin"), settings.apiOrigin},
            {QStringLiteral("client-key-half"), settings.clientKeyHalf},
            {QStringLiteral("installer-publisher"), settings.installerPublisher},
            {QStringLiteral("ca-certs"), settings.caCertsFile},
            {QStringLiteral("log-file"), settings.logFile},
            {QStringLiteral("proxy"), settings.proxy},
            {QStringLiteral("allow-plain-relay"), settings.allowPlainRelay}};
}

Values defaults()
{
    Values values;
    for (const InstallationSettings::Key& key : InstallationSettings::keys())
        values.insert(key.name, key.fallback);
    return values;
}

// Works on its own copy of the map. QMap::insert() replaces the value of a key that is already
// there, so a change wins over the default.
Values with(Values values, const Values& changes)
{
    for (auto change = changes.cbegin(); change != changes.cend(); ++change)
        values.insert(change.key(), change.value());
    return values;
}
} // namespace

// Needed for Values as a column type in addColumn and QFETCH. The macro specialises a Qt template
// and so has to stand outside the unnamed namespace; the alias keeps the comma of QMap<QString,
// QString> out of the macro's argument list.
Q_DECLARE_METATYPE(Values)

class SettingsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { prepareTestEnvironment(); }

    void everySettingIsReadInTurn_data()
    {
        QTest::addColumn<QByteArray>("file"); // none: no file at that path
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<Values>("expected");
        const QString origin = QStringLiteral("https://practice.example.org");
        QTest::newRow("no file, no options") << QByteArray() << QStringList() << defaults();
        QTest::newRow("the file") << QByteArray("api-origin = https://practice.example.org\n"
                                                "ca-certs=/etc/ssl/extra.pem\n")
                                  << QStringList()
                                  << with(defaults(), {{QStringLiteral("api-origin"), origin},
                                                       {QStringLiteral("ca-certs"),
                                                        QStringLiteral("/etc/ssl/extra.pem")}});
        // The three keys cover three cases: api-origin is in both places and the option wins,
        // ca-certs is only in the file and stays, and installer-publisher is given on the command
        // line with nothing after the "=". That empty value still counts as given and replaces
        // "From the file". The options also use both spellings, the value as the next argument and
        // after "=".
        QTest::newRow("the command line wins over the file, key by key")
            << QByteArray("api-origin=https://practice.example.org\nca-certs=/etc/ssl/extra.pem\n"
                          "installer-publisher=From the file\n")
            << QStringList{QStringLiteral("--api-origin"), QStringLiteral("https://other.example.org:9443"),
                           QStringLiteral("--installer-publisher=")}
            << with(defaults(),
                    {{QStringLiteral("api-origin"), QStringLiteral("https://other.example.org:9443")},
                     {QStringLiteral("ca-certs"), QStringLiteral("/etc/ssl/extra.pem")},
                     {QStringLiteral("installer-publisher"), QString()}});
        // The expected map is written out in full rather than started from defaults(), so each
        // option has to arrive under its own key. The file's log-file loses to the option's.
        QTest::newRow("every option given")
            << QByteArray("log-file=/var/log/from-file.log\n")
            << QStringList{QStringLiteral("--api-origin=https://a.example"),
                           QStringLiteral("--client-key-half=a2V5"),
                           QStringLiteral("--installer-publisher=P"),
                           QStringLiteral("--ca-certs=/c.pem"),
                           QStringLiteral("--log-file=/l.log"),
                           QStringLiteral("--proxy=none"),
                           QStringLiteral("--allow-plain-relay=true")}
            << Values{{QStringLiteral("api-origin"), QStringLiteral("https://a.example")},
                      {QStringLiteral("allow-plain-relay"), QStringLiteral("true")},
                      {QStringLiteral("client-key-half"), QStringLiteral("a2V5")},
                      {QStringLiteral("installer-publisher"), QStringLiteral("P")},
                      {QStringLiteral("ca-certs"), QStringLiteral("/c.pem")},
                      {QStringLiteral("log-file"), QStringLiteral("/l.log")},
                      {QStringLiteral("proxy"), QStringLiteral("none")}};
        QTest::newRow("comments") << QByteArray(
                                         "#api-origin=https://practice.example.org\n;ca-certs=/c.pem\n")
                                  << QStringList() << defaults();
        // Read without QIODevice::Text, so that the row carries the installed bytes unchanged,
        // line ends included.
        QFile installed(installedFile);
        QVERIFY(installed.open(QIODevice::ReadOnly));
        QTest::newRow("the installed file: every key commented out")
            << installed.readAll() << QStringList() << defaults();
    }

    void everySettingIsReadInTurn()
    {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, arguments);
        QFETCH(Values, expected);
        // A new folder for each row, removed when the row ends, so no row can find the settings
        // file of an earlier one.
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("quorvane.conf"));
        // A null array leaves the path without a file, which is the case of a missing settings
        // file; an empty but non-null array would create an empty file. The block also ends the
        // life of the QFile, which flushes and closes it before load() reads the path.
        if (!file.isNull()) {
            QFile out(path);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(file);
        }
        // The program's name goes first, as in the argument list of a process. A bare word after
        // it is refused, as the "unexpected argument" row of requestsThatEndBeforeTheStart_data()
        // shows.
        const InstallationSettings::CommandLine commandLine =
            InstallationSettings::parseCommandLine(QStringList{QStringLiteral("quorvane")} + arguments);
        // If the options were refused there would be nothing to load; the reply then gives the
        // reason in the test's output.
        QVERIFY2(commandLine.run, qPrintable(commandLine.reply));
        QCOMPARE(valuesOf(InstallationSettings::load(commandLine.options, path)), expected);
    }

    // The file's lines are taken literally: what INI rules would have turned into something else (a comma
    // list, an escape, a quoted or typed value) is the value as written.
    void fileLinesGiveTheirValues_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("problem"); // a debug line's fragment; empty: none
        // Adds one row; a row that leaves out the problem expects the file to be read without
        // complaint. A literal passed as the file is converted up to its first zero byte, so
        // contents with zero bytes need an explicit length.
        const auto row = [](const char* name, const QByteArray& file, const char* key, const QString& value,
                            const char* problem = "") {
            QTest::newRow(name) << file << QString::fromLatin1(key) << value << QString::fromUtf8(problem);
        };
        row("a comma", "installer-publisher=Example School, Ltd.\n", "installer-publisher",
            QStringLiteral("Example School, Ltd."));
        // The doubled backslashes are C++ escapes: the file holds C:\school\new\ca.pem. Read with
        // escapes, the "\n" of "\new" would become a line break.
        row("a Windows path", "ca-certs = C:\\school\\new\\ca.pem\n", "ca-certs",
            QStringLiteral("C:\\school\\new\\ca.pem"));
        row("quotes stay", "installer-publisher = \"Example School\"\n", "installer-publisher",
            QStringLiteral("\"Example School\""));
        row("@Variant stays text", "installer-publisher=@Variant(\\0\\0\\0\\x7f)\n", "installer-publisher",
            QStringLiteral("@Variant(\\0\\0\\0\\x7f)"));
        row("an equals sign in the value", "api-origin=https://a.example/?x=1\n", "api-origin",
            QStringLiteral("https://a.example/?x=1"));
        // The tab before the "=", the blanks on either side and the carriage return are all cut
        // off, leaving "log-file" and "/var/log/q.log".
        row("white space around key and value, a Windows line end", "  log-file\t=  /var/log/q.log \r\n",
            "log-file", QStringLiteral("/var/log/q.log"));
        // The first three bytes are the byte order mark. If it were kept, it would become part of
        // the key, and the line would be reported as an unknown key. The six bytes after the "="
        // are two characters of three bytes each.
        row("UTF-8 with a byte order mark", "\xEF\xBB\xBFinstaller-publisher=\xE7\xA4\xBA\xE4\xBE\x8B\n",
            "installer-publisher", QStringLiteral("示例"));
        row("an empty value", "installer-publisher=\n", "installer-publisher", QString());
        // Both lines are valid, so the later value is used, and the repetition is still reported,
        // at the line that repeats the key. Lines are counted from 1.
        row("the last line of a key counts", "api-origin=https://a.example\napi-origin=https://b.example\n",
            "api-origin", QStringLiteral("https://b.example"), "line 2: \"api-origin\" set again");
        row("comments, also indented", "# api-origin=https://a.example\n  ; api-origin=https://b.example\n",
            "api-origin", QStringLiteral("https://127.0.0.1:8443"));
        // A "#" starts a comment only as the first character of a line that is not white space.
        row("a \"#\" inside a value is part of it", "installer-publisher=School #2\n", "installer-publisher",
            QStringLiteral("School #2"));
        // The misspelt "api-orign" is intended. The line is reported and has no effect, so
        // api-origin keeps its default.
        row("an unknown key", "api-orign=https://a.example\n", "api-origin",
            QStringLiteral("https://127.0.0.1:8443"), "line 1: unknown key \"api-orign\"; ignored");
        row("a line without \"=\"", "\n[General]\napi-origin=https://a.example\n", "api-origin",
            QStringLiteral("https://a.example"), "line 2: not a \"key = value\" line; ignored");
        row("a line without a key", "= https://a.example\n", "api-origin",
            QStringLiteral("https://127.0.0.1:8443"), "line 1: not a \"key = value\" line");
        // The length of 6 is needed: converted as a plain C string, the literal would end at the
        // zero after "p", three bytes in. The first two bytes are the UTF-16 byte order mark.
        row("UTF-16 is refused as a whole", QByteArray("\xFF\xFEp\0r\0", 6), "proxy", QString(),
            "the file is UTF-16; save it as UTF-8");
        // The first line takes 29 bytes, so the file has 70029, above the limit of 65536. That
        // line is valid and stands well within the limit, yet the default is expected: the file is
        // refused as a whole, not read up to the limit.
        row("a file far too large", QByteArray("api-origin=https://a.example\n") + QByteArray(70000, '#'),
            "api-origin", QStringLiteral("https://127.0.0.1:8443"), "larger than 65536 bytes");
    }

    void fileLinesGiveTheirValues()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(QString, problem);
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("quorvane.conf"));
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(file);
        // The QFile lives until the end of the function, so it has to be closed here; otherwise
        // load() could run while the bytes are still in its buffer.
        out.close();
        const InstallationSettings settings = InstallationSettings::load({}, path);
        QCOMPARE(valuesOf(settings).value(key), value);
        if (problem.isEmpty()) {
            QCOMPARE(settings.problems, QStringList());
        } else {
            // Exactly one problem: a line must not be reported twice, nor must a fault in one line
            // bring complaints about its neighbours.
            QCOMPARE(settings.problems.size(), 1);
            // The message has to name the settings file first; the row's fragment is then looked
            // for anywhere in it, so a row may give just part of the wording.
            QVERIFY2(
                settings.problems.constFirst().startsWith(QStringLiteral("settings file %1: ").arg(path)),
                qPrintable(settings.problems.constFirst()));
            QVERIFY2(settings.problems.constFirst().contains(problem),
                     qPrintable(settings.problems.constFirst()));
        }
    }

    // Each key is in the installed file once, commented out with its default, so that an administrator sees
    // what is in force and the file changes nothing until edited.
    void installedFileShowsEveryDefault()
    {
        QFile installed(installedFile);
        QVERIFY(installed.open(QIODevice::ReadOnly | QIODevice::Text));
        const QString text = QString::fromUtf8(installed.readAll());
        // Looks for a line that starts, after optional white space, with a key and an "=". "#
        // proxy =" does not match, since the "#" comes before the key.
        QVERIFY2(!QRegularExpression(QStringLiteral("^\\s*[a-z-]+\\s*="), QRegularExpression::MultilineOption)
                      .match(text)
                      .hasMatch(),
                 "a key is not commented out");
        for (const InstallationSettings::Key& key : InstallationSettings::keys()) {
            const QString line =
                QStringLiteral("# %1 =%2")
                    .arg(key.name, key.fallback.isEmpty() ? QString() : QLatin1Char(' ') + key.fallback);
            // The line is escaped so that the dots of an address match only dots. A count of 1
            // fails for a missing key as well as for one listed twice.
            QCOMPARE(text.count(QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(line) +
                                                       QStringLiteral("$"),
                                                   QRegularExpression::MultilineOption)),
                     1);
        }
    }

    void requestsThatEndBeforeTheStart_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("replyStart");
        QTest::newRow("--version") << QStringList{QStringLiteral("--version")} << 0
                                   << QStringLiteral("quorvane " QUORVANE_VERSION "\n");
        // "x" is no valid origin, but the version request is answered without judging the other
        // options.
        QTest::newRow("-v among options")
            << QStringList{QStringLiteral("--api-origin=x"), QStringLiteral("-v")} << 0
            << QStringLiteral("quorvane " QUORVANE_VERSION "\n");
        QTest::newRow("--help") << QStringList{QStringLiteral("--help")} << 0
                                << QStringLiteral("Usage: quorvane");
        // The misspelling is intended, here too.
        QTest::newRow("unknown option") << QStringList{QStringLiteral("--api-orign=x")} << 2
                                        << QStringLiteral("Unknown option 'api-orign'.");
        QTest::newRow("option without its value") << QStringList{QStringLiteral("--ca-certs")} << 2
                                                  << QStringLiteral("Missing value after '--ca-certs'.");
        QTest::newRow("unexpected argument") << QStringList{QStringLiteral("https://a.example")} << 2
                                             << QStringLiteral("Unexpected argument: https://a.example");
    }

    void requestsThatEndBeforeTheStart()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, replyStart);
        const InstallationSettings::CommandLine commandLine =
            InstallationSettings::parseCommandLine(QStringList{QStringLiteral("quorvane")} + arguments);
        // Exit code 0 goes with a request that was answered, 2 with a command line that is wrong;
        // in both cases run is false and the reply holds the text to show.
        QVERIFY(!commandLine.run);
        QCOMPARE(commandLine.exitCode, exitCode);
        QVERIFY2(commandLine.reply.startsWith(replyStart), qPrintable(commandLine.reply));
    }

    // Settings that would send the password and the token in clear, or that say nothing clear, stop the
    // program as a wrong command line does (exit code 2, the reason on stderr).
    void settingsThatCannotStart_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("problem"); // empty: the program starts
        // The message quotes the value as it was written, so each row fills in its own argument
        // unchanged.
        const QString notHttps = QStringLiteral("api-origin must be an https:// origin, not '%1'");
        QTest::newRow("the default") << QStringList() << QString();
        QTest::newRow("https with a port and a path")
            << QStringList{QStringLiteral("--api-origin=https://practice.example.org:8443/api")} << QString();
        QTest::newRow("plain http") << QStringList{QStringLiteral("--api-origin=http://practice.example.org")}
                                    << notHttps.arg(QStringLiteral("http://practice.example.org"));
        // The scheme is judged without regard to case, while the message keeps the capitals as
        // typed.
        QTest::newRow("HTTP in capitals, read as http")
            << QStringList{QStringLiteral("--api-origin=HTTP://practice.example.org")}
            << notHttps.arg(QStringLiteral("HTTP://practice.example.org"));
        QTest::newRow("no scheme") << QStringList{QStringLiteral("--api-origin=practice.example.org")}
                                   << notHttps.arg(QStringLiteral("practice.example.org"));
        QTest::newRow("wss") << QStringList{QStringLiteral("--api-origin=wss://practice.example.org")}
                             << notHttps.arg(QStringLiteral("wss://practice.example.org"));
        // The third slash starts the path, so the host is empty. The right scheme alone is not
        // enough.
        QTest::newRow("https without a host") << QStringList{QStringLiteral("--api-origin=https:///x")}
                                              << notHttps.arg(QStringLiteral("https:///x"));
        // An empty option replaces the default rather than falling back to it, so the program
        // refuses to start and the message ends in ''.
        QTest::newRow("empty") << QStringList{QStringLiteral("--api-origin=")} << notHttps.arg(QString());
        QTest::newRow("plain relay allowed")
            << QStringList{QStringLiteral("--allow-plain-relay=true")} << QString();
        QTest::newRow("plain relay neither true nor false")
            << QStringList{QStringLiteral("--allow-plain-relay=yes")}
            << QStringLiteral("allow-plain-relay must be true or false, not 'yes'");
    }
    void settingsThatCannotStart()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, problem);
        const InstallationSettings::CommandLine commandLine =
            InstallationSettings::parseCommandLine(QStringList{QStringLiteral("quorvane")} + arguments);
        // Parsing accepts these values, since each option is known and has one. They are judged
        // later, by startRefusal() on the loaded settings, which returns an empty text when the
        // program may start.
        QVERIFY(commandLine.run);
        QCOMPARE(InstallationSettings::load(commandLine.options, {}).startRefusal(), problem);
    }

    // The program itself: an http:// origin ends it before any window, with exit code 2 and the reason on
    // stderr.
    void plainOriginEndsTheProgram()
    {
        const QStringList arguments{QStringLiteral("--api-origin=http://127.0.0.1:1")};
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Lets the program run on a machine without a display. The rest of the environment is
        // copied, so that the program finds what it needs as usual.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(QUORVANE_PROGRAM), arguments);
        // Also false if the program could not be started at all. The limit of 60 seconds ends the
        // wait should the program stay open instead of refusing the origin.
        QVERIFY(program.waitForFinished(60000));
        // Checked before the exit code, which means nothing after a crash.
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 2);
        const QString errors = QString::fromLocal8Bit(program.readAllStandardError());
        QVERIFY2(errors.contains(
                     QStringLiteral("api-origin must be an https:// origin, not 'http://127.0.0.1:1'")),
                 qPrintable(errors));
        QVERIFY(program.readAllStandardOutput().isEmpty());
    }

    // Goes through the table of keys, so a new setting without a help entry fails here. The help
    // also has to name the settings file's path.
    void helpListsEveryOptionAndTheFile()
    {
        const QString help =
            InstallationSettings::parseCommandLine({QStringLiteral("quorvane"), QStringLiteral("-h")}).reply;
        for (const InstallationSettings::Key& key : InstallationSettings::keys())
            QVERIFY2(help.contains(QStringLiteral("--%1 <%2>").arg(key.name, key.valueName)),
                     qPrintable(key.name));
        QVERIFY(help.contains(QStringLiteral("--version")));
        QVERIFY(help.contains(InstallationSettings::configFile()));
    }
};

// The class with Q_OBJECT is defined in this source file, so its moc output has to be included
// below it.
QUORVANE_TEST_MAIN(SettingsTest)
#include "tst_settings.moc"
