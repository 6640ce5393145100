// The client behind a school's proxy: every connection (REST, the relay, a picture, the installer download)
// goes through it, also where this computer cannot reach the server itself, and the proxy is chosen from the
// setting and the environment as the README says.
#include "api/ws_api.h"
#include "app/home/home_logic.h"
#include "app/login/login_logic.h"
#include "base/settings.h"
#include "common/config_util.h"
#include "common/network_proxy.h"
#include "common/sign_in_state.h"
#include "framework/registry.h"
#include "services/config_service.h"
#include "services/picture_service.h"
#include "services/update/installer_download.h"
#include "support/home_session.h"
#include "support/recording_shell.h"
#include "support/server_fixture.h"
#include "support/task_runner.h"
#include "support/test_app.h"

#include <QHostInfo>
#include <QNetworkProxyFactory>
#include <QSet>
#include <QTemporaryDir>

namespace {
// A name in the reserved .test domain: no resolver here knows it, so only the simulator's proxy, which
// resolves it to 127.0.0.1, reaches the server by it.
const QString schoolHost = QStringLiteral("practice.test");
const char* const proxyVariables[] = {"https_proxy", "HTTPS_PROXY", "http_proxy", "no_proxy", "NO_PROXY"};

using Environment = QMap<QString, QString>;

void setEnvironment(const Environment& values)
{
    for (const char* name : proxyVariables)
        qunsetenv(name);
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        qputenv(it.key().toLatin1().constData(), it.value().toLocal8Bit());
}

QString proxyOf(const QList<QNetworkProxy>& proxies)
{
    return proxies.isEmpty() ? QStringLiteral("none at all") : NetworkProxy::describe(proxies.constFirst());
}
} // namespace

Q_DECLARE_METATYPE(Environment)

class ProxyTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { prepareTestEnvironment(); }

    void cleanup()
    {
        setEnvironment({});
        InstallationSettings::current().proxy.clear();
    }

    // With only https_proxy set (the usual way) and a server this computer cannot resolve, the teacher signs
    // in and pairs; the simulator's log shows every request and the relay came through the proxy's tunnels.
    void signsInAndPairsThroughTheProxyAlone()
    {
        PracticeServerOptions options;
        options.hostName = schoolHost;
        ServerFixture fixture(options);
        QVERIFY2(fixture.started(), qPrintable(fixture.server().errorString()));
        PracticeServer& server = fixture.server();
        const QUrl proxy = server.startProxy();
        QVERIFY2(!proxy.isEmpty(), qPrintable(server.errorString()));
        QVERIFY(QHostInfo::fromName(schoolHost).addresses().isEmpty());
        setEnvironment({{QStringLiteral("https_proxy"), proxy.toString()},
                        {QStringLiteral("no_proxy"), QStringLiteral("localhost,127.0.0.1")}});

        // The server settings name the relay by the same host name.
        auto settings = startTask(ConfigService::initialize());
        QVERIFY(settings->wait());
        QCOMPARE(ConfigUtil::wsUrl, QStringLiteral("wss://") + schoolHost);

        RecordingShell shell;
        shell.openScreen(QStringLiteral("LoginScreen"), [] {
            Registry::instance().putIfAbsent<LoginLogic>(SignInState::current());
            return std::shared_ptr<void>();
        });
        LoginLogic* login = Registry::instance().find<LoginLogic>();
        QVERIFY(login);
        QTRY_VERIFY_WITH_TIMEOUT(!login->captchaId().isEmpty(), 15000);
        login->passwordController.setText(server.password());
        login->captchaController.setText(server.captchaAnswer(login->captchaId()));
        auto signingIn = startTask(login->login());
        QVERIFY(signingIn->wait());
        QVERIFY2(!storedLoginText().isEmpty(), qPrintable(shell.lastToast()));

        HomeLogic* home = HomeSession::open(fixture, shell, true);
        QVERIFY2(home, qPrintable(shell.lastToast()));

        // A picture and the installer download take the same way.
        const QByteArray picture = QByteArray("\x89PNG picture bytes", 18);
        const QUrl pictureUrl =
            server.addDownload(QStringLiteral("picture.png"), PracticeDownload::ofBytes(picture));
        auto loaded = startTask(PictureService::load(pictureUrl));
        QVERIFY(loaded->wait());
        QCOMPARE(loaded->value.value_or(QByteArray()), picture);
        const QUrl installerUrl =
            server.addDownload(QStringLiteral("setup.exe"), PracticeDownload::ofBytes(QByteArray(4096, 'M')));
        QTemporaryDir folder;
        InstallerDownload download;
        auto downloaded = startTask(download.download(
            installerUrl.toString(), folder.filePath(QStringLiteral("setup.exe")), nullptr, {}));
        QVERIFY(downloaded->wait());
        QCOMPARE(downloaded->value.value_or(0), 200);

        QSet<quint16> throughProxy;
        QSet<quint16> targets;
        for (const PracticeProxy::Tunnel& tunnel : server.proxy()->tunnels()) {
            QCOMPARE(tunnel.host, schoolHost);
            throughProxy.insert(tunnel.upstreamPort);
            targets.insert(tunnel.port);
        }
        QCOMPARE(targets, (QSet<quint16>{server.httpsPort(), server.relayPort()}));
        const QList<RecordedRequest> requests = server.requests();
        QVERIFY(!server.requests(QStringLiteral("/download/picture.png")).isEmpty());
        QVERIFY(!server.requests(QStringLiteral("/download/setup.exe")).isEmpty());
        for (const RecordedRequest& request : requests)
            QVERIFY2(throughProxy.contains(request.peerPort), qPrintable(request.path));
        const QList<PracticeServer::RelayPeer> teachers = server.connectedTeachers();
        QCOMPARE(teachers.size(), 1);
        QVERIFY(throughProxy.contains(teachers.constFirst().peerPort));
        HomeSession::finish();
    }

    // A proxy that wants a password is not asked for one: the request fails, and the debug line says why.
    void proxyAskingForAPasswordIsNamed()
    {
        PracticeServerOptions options;
        options.hostName = schoolHost;
        ServerFixture fixture(options);
        QVERIFY(fixture.started());
        const QUrl proxy = fixture.server().startProxy();
        fixture.server().proxy()->setAskPassword(true);
        setEnvironment({{QStringLiteral("https_proxy"), proxy.toString()}});
        LogCapture log;
        auto settings = startTask(ConfigService::initialize());
        QVERIFY(settings->wait());
        const QString line =
            QStringLiteral("the proxy 127.0.0.1:%1 asks for a user name and password (HTTP 407)")
                .arg(proxy.port());
        QTRY_VERIFY2(log.contains(line), qPrintable(log.lines().join(QLatin1Char('\n'))));
        QVERIFY(fixture.server().requests().isEmpty());
        const int restLines = linesWith(log, line);

        ConfigUtil::wsUrl = QStringLiteral("wss://") + schoolHost;
        ConfigUtil::wsPort = QString::number(fixture.server().relayPort());
        auto connecting =
            startTask(WebSocketService::instance().connect(QStringLiteral("code"), QStringLiteral("1")));
        QVERIFY(connecting->wait());
        QTRY_VERIFY(linesWith(log, line) > restLines);
        QVERIFY(log.contains(QStringLiteral("WebSocket Error: ") + line));
        QVERIFY(fixture.server().connectedTeachers().isEmpty());
        WebSocketService::instance().disconnect();
        ConfigUtil::resetToStartValues();
    }

    void proxyChosen_data()
    {
        QTest::addColumn<Environment>("environment");
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("proxy");
        const Environment both{{QStringLiteral("https_proxy"), QStringLiteral("http://secure.school:3128")},
                               {QStringLiteral("http_proxy"), QStringLiteral("http://plain.school:80")}};
        QTest::newRow("https_proxy for https") << both << QString() << "https://api.example.org"
                                               << "secure.school:3128";
        QTest::newRow("https_proxy for the relay's wss")
            << both << QString() << "wss://relay.example.org:9443"
            << "secure.school:3128";
        QTest::newRow("http_proxy for http") << both << QString() << "http://api.example.org"
                                             << "plain.school:80";
        QTest::newRow("http_proxy when no https_proxy")
            << Environment{{QStringLiteral("http_proxy"), QStringLiteral("plain.school:8000")}} << QString()
            << "wss://relay.example.org"
            << "plain.school:8000";
        QTest::newRow("upper-case HTTPS_PROXY")
            << Environment{{QStringLiteral("HTTPS_PROXY"), QStringLiteral("http://upper.school:1")}}
            << QString() << "https://api.example.org"
            << "upper.school:1";
        QTest::newRow("no port: 8080")
            << Environment{{QStringLiteral("https_proxy"), QStringLiteral("school")}} << QString()
            << "https://api.example.org"
            << "school:8080";
        Environment excepted = both;
        excepted.insert(QStringLiteral("no_proxy"), QStringLiteral("intranet, .example.org"));
        QTest::newRow("no_proxy: a domain") << excepted << QString() << "https://api.example.org"
                                            << "no proxy";
        QTest::newRow("no_proxy: the domain itself") << excepted << QString() << "wss://example.org"
                                                     << "no proxy";
        QTest::newRow("no_proxy: a host") << excepted << QString() << "https://intranet:8443"
                                          << "no proxy";
        QTest::newRow("no_proxy: not part of a word") << excepted << QString() << "https://badexample.org"
                                                      << "secure.school:3128";
        excepted.insert(QStringLiteral("no_proxy"), QStringLiteral("*"));
        QTest::newRow("no_proxy: *") << excepted << QString() << "https://api.example.org"
                                     << "no proxy";
        QTest::newRow("setting none over the environment") << both << "none"
                                                           << "https://api.example.org"
                                                           << "no proxy";
        QTest::newRow("setting's proxy over the environment") << both << "http://setting.school:8081"
                                                              << "wss://relay.example.org"
                                                              << "setting.school:8081";
        QTest::newRow("setting as host:port") << Environment() << "setting.school:3128"
                                              << "https://api.example.org"
                                              << "setting.school:3128";
        QTest::newRow("a loopback address never") << both << "setting.school:3128"
                                                  << "https://127.0.0.1:8443"
                                                  << "no proxy";
    }

    // As Qt asks: a web request by its address, the relay's socket by host and port alone.
    void proxyChosen()
    {
        QFETCH(Environment, environment);
        QFETCH(QString, setting);
        QFETCH(QString, url);
        QFETCH(QString, proxy);
        setEnvironment(environment);
        InstallationSettings::current().proxy = setting;
        const QUrl address(url);
        QCOMPARE(proxyOf(QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(address))), proxy);
        // A listening socket (the simulator's, in tests) never gets a proxy, which could not listen.
        QCOMPARE(proxyOf(QNetworkProxyFactory::proxyForQuery(
                     QNetworkProxyQuery(quint16(0), QString(), QNetworkProxyQuery::TcpServer))),
                 QStringLiteral("no proxy"));
        if (address.scheme() == QLatin1String("wss")) {
            const QNetworkProxyQuery socketQuery(address.host(), address.port(443), QString(),
                                                 QNetworkProxyQuery::TcpSocket);
            QCOMPARE(proxyOf(QNetworkProxyFactory::proxyForQuery(socketQuery)), proxy);
        }
    }

    void settingRead_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("proxy");
        using Kind = NetworkProxy::Setting::Kind;
        QTest::newRow("empty: the system's") << "" << int(Kind::System) << "no proxy";
        QTest::newRow("none") << "none" << int(Kind::Direct) << "no proxy";
        QTest::newRow("NONE") << " NONE " << int(Kind::Direct) << "no proxy";
        QTest::newRow("http URL") << "http://proxy.school:3128/" << int(Kind::Explicit)
                                  << "proxy.school:3128";
        QTest::newRow("with a user, never shown")
            << "http://teacher:secret@proxy.school:3128" << int(Kind::Explicit) << "proxy.school:3128";
        QTest::newRow("socks5") << "socks5://proxy.school" << int(Kind::Explicit) << "proxy.school:1080";
        QTest::newRow("https proxy: not supported")
            << "https://proxy.school:443" << int(Kind::Invalid) << "no proxy";
        QTest::newRow("a path") << "http://proxy.school:3128/wpad.dat" << int(Kind::Invalid) << "no proxy";
        QTest::newRow("no host") << "http://:3128" << int(Kind::Invalid) << "no proxy";
    }

    void settingRead()
    {
        QFETCH(QString, value);
        QFETCH(int, kind);
        QFETCH(QString, proxy);
        const NetworkProxy::Setting setting = NetworkProxy::parseSetting(value);
        QCOMPARE(int(setting.kind), kind);
        QCOMPARE(NetworkProxy::describe(setting.proxy), proxy);
        QCOMPARE(setting.problem.isEmpty(), setting.kind != NetworkProxy::Setting::Kind::Invalid);
    }

private:
    static int linesWith(const LogCapture& log, const QString& fragment)
    {
        int count = 0;
        for (const QString& line : log.lines())
            count += line.contains(fragment) ? 1 : 0;
        return count;
    }
};

QUORVANE_TEST_MAIN(ProxyTest)
#include "tst_proxy.moc"
