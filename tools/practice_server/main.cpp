/*
 * Runs the practice server as a console program: it reads the command line, starts a
 * PracticeServer, writes client.conf for the client and then stays in the event loop. Ports,
 * counts and captcha digits are checked before the server is built and end the program with status
 * 2 when wrong; a failed start-up step ends it with status 1. The server has to be started before
 * its settings are written and its addresses printed, since a port given as 0 becomes a real one
 * only once it is bound. The installer, the offered update and the examinee are set up last, on
 * the started server.
 */
#include "practice_server.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QStandardPaths>
#include <cstdio>

namespace {
// The client's settings for this server, as the client's settings file has them: one "key=value" line each.
bool writeClientSettings(const PracticeServer& server, QString* path)
{
    *path = QDir(server.dataDir()).filePath(QStringLiteral("client.conf"));
    // Without this an existing file would be opened as it is and keep the permissions it had. A
    // failed removal, such as on the first start when there is no file, does not matter here.
    QFile::remove(*path);
    QFile file(*path);
    // It holds the client key half: owner-only from the start.
    if (!file.open(QIODevice::WriteOnly) ||
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return false;
    // The three values go in with one arg call, so a path that itself holds "%1" or "%2" is not
    // taken for a placeholder, as it could be with chained calls.
    const QString text =
        QStringLiteral("api-origin=%1\nclient-key-half=%2\nca-certs=%3\n")
            .arg(server.origin().toString(), server.clientKeyHalf(), server.caCertificatePath());
    // Writes are buffered, so the flush brings out a failure such as a full disk while it can
    // still be returned.
    return file.write(text.toUtf8()) > 0 && file.flush();
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The name becomes part of the default data folder found through QStandardPaths below, so it
    // has to be set before that lookup.
    QCoreApplication::setApplicationName(QStringLiteral("practice_server"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Practice-service simulator: the REST API over HTTPS and the relay over WSS on 127.0.0.1, with a\n"
        "self-signed certificate it makes on first start, a seeded class, roster, units and encrypted\n"
        "questions. It writes client.conf (api-origin, client-key-half, ca-certs) into its data dir; start "
        "the\n"
        "client with those settings. The class password is the --password value (random when not given)."));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"),
                                        QStringLiteral("HTTPS port (0: any free port)."),
                                        QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption relayPortOption(QStringLiteral("relay-port"),
                                             QStringLiteral("WSS relay port (0: any free port)."),
                                             QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption dataDirOption(
        QStringLiteral("data-dir"),
        QStringLiteral("Where the certificate, the class data and client.conf are kept (default: the user's "
                       "application data folder)."),
        QStringLiteral("dir"));
    const QCommandLineOption passwordOption(QStringLiteral("password"),
                                            QStringLiteral("Class password to sign in with."),
                                            QStringLiteral("text"));
    const QCommandLineOption examineeOption(
        QStringLiteral("examinee"),
        QStringLiteral(
            "Play the examinee: join the relay with the class's code, confirm once paired and choose "
            "the first unit offered."));
    const QCommandLineOption examineeDelayOption(
        QStringLiteral("examinee-delay"),
        QStringLiteral("Milliseconds the examinee takes to choose (below 0: never)."), QStringLiteral("ms"),
        QStringLiteral("2000"));
    // Only the last part of the path is used in the address: /tmp/setup-2.exe is served at
    // /download/setup-2.exe.
    const QCommandLineOption installerOption(
        QStringLiteral("installer"),
        QStringLiteral("Serve this file at /download/<its name>, read piece by piece as it is sent."),
        QStringLiteral("file"));
    const QCommandLineOption offerUpdateOption(
        QStringLiteral("offer-update"),
        QStringLiteral("Announce this version in the version answer, with the --installer file (else "
                       "/download/teacher-setup.exe, which answers 404) as its download."),
        QStringLiteral("version"));
    const QCommandLineOption captchaOption(
        QStringLiteral("captcha-digits"),
        QStringLiteral("Every captcha shows these digits (for a scripted sign-in; default: random)."),
        QStringLiteral("digits"));
    const QCommandLineOption hostNameOption(
        QStringLiteral("host-name"),
        QStringLiteral("Host name of the origin and the relay (in the certificate too), which only --proxy "
                       "resolves (default: 127.0.0.1)."),
        QStringLiteral("name"));
    const QCommandLineOption proxyOption(
        QStringLiteral("proxy"),
        QStringLiteral("Also run an HTTP CONNECT proxy on 127.0.0.1 that logs each tunnel and resolves the "
                       "--host-name; its address is printed."));
    const QCommandLineOption oddTitlesOption(
        QStringLiteral("odd-titles"),
        QStringLiteral("Every student's first unit holds four questions whose titles are 885 Chinese "
                       "characters, emoji around a dash, one with U+FFFD and a single letter."));
    const QCommandLineOption quietOption(
        QStringLiteral("quiet"),
        QStringLiteral(
            "Do not log each request (method, path, status and code) and relay frame (its type)."));
    const QCommandLineOption studentsOption(
        QStringLiteral("students"),
        QStringLiteral("Students in the roster (default 5: the seeded ones, then numbered copies)."),
        QStringLiteral("count"), QStringLiteral("5"));
    const QCommandLineOption questionsOption(QStringLiteral("questions"),
                                             QStringLiteral("Questions in each unit (default 3)."),
                                             QStringLiteral("count"), QStringLiteral("3"));
    // An option missing from this list is unknown to the parser, and giving it would end the
    // program in process().
    parser.addOptions({portOption, relayPortOption, dataDirOption, passwordOption, examineeOption,
                       examineeDelayOption, installerOption, offerUpdateOption, captchaOption, hostNameOption,
                       proxyOption, studentsOption, questionsOption, oddTitlesOption, quietOption});
    // Ends the program by itself for --help and for unknown options or missing values, so the code
    // below sees only a well-formed command line.
    parser.process(app);

    // Reads a port option or ends the program with status 2. "0" and "65535" pass, while "65536",
    // "-1" and "abc" are refused; the range check comes before the cast, which would turn 65536
    // into 0, meaning any free port.
    auto port = [&](const QCommandLineOption& option) {
        bool valid = false;
        const uint value = parser.value(option).toUInt(&valid);
        if (!valid || value > 65535) {
            std::fprintf(stderr, "invalid port: %s\n", qPrintable(parser.value(option)));
            std::exit(2);
        }
        return quint16(value);
    };

    PracticeServerOptions options;
    options.httpsPort = port(portOption);
    options.relayPort = port(relayPortOption);
    // Empty when the option is not given; PracticeClass::load draws eight random digits for an
    // empty password.
    options.password = parser.value(passwordOption);
    options.captchaDigits = parser.value(captchaOption);
    options.hostName = parser.value(hostNameOption);
    static const QRegularExpression fewDigits(QStringLiteral("^[0-9]{1,8}$"));
    // Checked only when the option is given, because an empty value is the normal case and means
    // random digits for each captcha. "0420" passes; "12a4" and the nine digits "123456789" do
    // not.
    if (parser.isSet(captchaOption) && !fewDigits.match(options.captchaDigits).hasMatch()) {
        std::fprintf(stderr, "invalid captcha digits: %s\n", qPrintable(options.captchaDigits));
        return 2;
    }
    // A class of at most 100,000 students and units of at most 10,000 questions.
    auto count = [&](const QCommandLineOption& option, int most) {
        bool valid = false;
        const int value = parser.value(option).toInt(&valid);
        // Zero is refused too, so there is at least one student and one question in each unit. For
        // --students 0 the message reads "invalid --students: 0", with the name taken from the
        // option itself.
        if (!valid || value < 1 || value > most) {
            std::fprintf(stderr, "invalid --%s: %s\n", qPrintable(option.names().constFirst()),
                         qPrintable(parser.value(option)));
            std::exit(2);
        }
        return value;
    };
    options.studentCount = count(studentsOption, 100000);
    options.questionCount = count(questionsOption, 10000);
    options.dataDir = parser.isSet(dataDirOption)
                          ? parser.value(dataDirOption)
                          : QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    // Set before the server is built, so that its log category is already on for the first thing
    // it does.
    if (!parser.isSet(quietOption))
        QLoggingCategory::setFilterRules(QStringLiteral("practice.server.debug=true"));

    PracticeServer server(options);
    if (!server.start()) {
        std::fprintf(stderr, "practice_server: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    // Replaces the questions of each student's first unit only, 20011 for student 2001; the other
    // units keep their seeded ones. It is done before any client can be served, as requests wait
    // for the event loop.
    if (parser.isSet(oddTitlesOption)) {
        for (const PracticeStudent& student : server.students())
            server.setUnitQuestions(student.units.first().id, PracticeClass::oddTitleQuestions());
    }
    // Filled in even when writing fails, so the error message can name the file.
    QString settingsPath;
    if (!writeClientSettings(server, &settingsPath)) {
        std::fprintf(stderr, "practice_server: cannot write %s\n", qPrintable(settingsPath));
        return 1;
    }

    std::printf("origin: %s\n", qPrintable(server.origin().toString()));
    std::printf("relay port: %u\n", unsigned(server.relayPort()));
    std::printf("CA certificate: %s\n", qPrintable(QDir::toNativeSeparators(server.caCertificatePath())));
    std::printf("client settings: %s\n", qPrintable(QDir::toNativeSeparators(settingsPath)));
    std::printf("login code: %s, class id: %d\n", qPrintable(server.loginCode()), server.classId());
    if (parser.isSet(proxyOption)) {
        // An empty address is how startProxy reports failure; the reason is then in errorString().
        const QUrl proxy = server.startProxy();
        if (proxy.isEmpty()) {
            std::fprintf(stderr, "practice_server: %s\n", qPrintable(server.errorString()));
            return 1;
        }
        std::printf("proxy: %s\n", qPrintable(proxy.toString()));
    }
    // Used for the offered update when there is no --installer. Nothing is added under this name
    // then, which gives the 404 the option's help text speaks of.
    QString installerName = QStringLiteral("teacher-setup.exe");
    if (parser.isSet(installerOption)) {
        const QFileInfo installer(parser.value(installerOption));
        // False for a missing path and for a folder alike, so a mistyped name stops the start
        // instead of failing at the first download.
        if (!installer.isFile()) {
            std::fprintf(stderr, "practice_server: no installer file %s\n", qPrintable(installer.filePath()));
            return 1;
        }
        // Has to happen before the update is offered below, which points at whatever name is held
        // here.
        installerName = installer.fileName();
        const QUrl url =
            server.addDownload(installerName, PracticeDownload::ofFile(installer.absoluteFilePath()));
        std::printf("installer: %s\n", qPrintable(url.toString()));
    }
    if (parser.isSet(offerUpdateOption)) {
        server.offerUpdate(parser.value(offerUpdateOption), installerName);
        std::printf("offering version %s\n", qPrintable(parser.value(offerUpdateOption)));
    }
    // Output to a pipe or file is held in a buffer, and exec() does not return while the server
    // runs. Without the flush a script waiting for these lines would not see them.
    std::fflush(stdout);

    if (parser.isSet(examineeOption)) {
        // Unit index 0 is the first one offered. The choice and its delay are set before start(),
        // so they are in place when the examinee joins the relay.
        server.examinee().setChoice(0, parser.value(examineeDelayOption).toInt());
        server.examinee().start();
    }
    return app.exec();
}
