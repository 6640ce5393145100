/*
 * Proxy choice for the whole application comes down to forUrl(): the installation's setting
 * decides first, then, except on Windows, the environment, then Qt's system lookup. install()
 * registers a Factory that turns Qt's queries into calls of forUrl(), so sockets and web requests
 * follow the same rules. Setting and environment values are both read by fromAddress(), and
 * nothing is cached between calls except the set of malformed variables already reported.
 */
#include "common/network_proxy.h"

#include "base/settings.h"
#include "framework/log.h"

#include <QNetworkProxyFactory>
#include <QSet>

namespace {

// Answers every query of the application: Qt's lookup alone answers the relay's socket query (a bare host and
// port) from `http_proxy` only, and on Windows asks the system only when told to.
class Factory : public QNetworkProxyFactory
{
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override
    {
        if (query.queryType() == QNetworkProxyQuery::UrlRequest)
            return NetworkProxy::forUrl(query.url());
        // A listening socket (the tests' simulator) or a datagram one goes through no proxy.
        if (query.queryType() != QNetworkProxyQuery::TcpSocket)
            return {QNetworkProxy(QNetworkProxy::NoProxy)};
        // The client's only sockets of its own are the relay's, which are TLS (wss).
        QUrl url;
        url.setScheme(QStringLiteral("wss"));
        url.setHost(query.peerHostName());
        url.setPort(query.peerPort());
        return NetworkProxy::forUrl(url);
    }
};

bool isSecure(const QUrl& url)
{
    const QString scheme = url.scheme();
    return scheme == QLatin1String("https") || scheme == QLatin1String("wss");
}

#ifndef Q_OS_WIN
// An unset variable and one of blanks both come back empty, which the callers take as not set.
QString environment(const char* name)
{
    return QString::fromLocal8Bit(qgetenv(name)).trimmed();
}

// A malformed variable is reported once per value, not on every connection.
void reportOnce(const char* name, const QString& value, const QString& problem)
{
    static QSet<QString> reported;
    // The variable's name is part of the key, so the same bad value in two variables is reported
    // for each. The warning leaves the value out, as it may hold a password.
    const QString key = QLatin1String(name) + QLatin1Char('=') + value;
    if (reported.contains(key))
        return;
    reported.insert(key);
    qCWarning(lcHttp).noquote()
        << QStringLiteral("%1 names no usable proxy (%2); it is not used").arg(QLatin1String(name), problem);
}

// An empty optional means the environment has no say and forUrl() goes on to the system lookup. A
// list holding NoProxy is a real answer and ends the search there.
std::optional<QList<QNetworkProxy>> fromEnvironment(const QUrl& url)
{
    const QString noProxy =
        environment("no_proxy").isEmpty() ? environment("NO_PROXY") : environment("no_proxy");
    if (NetworkProxy::bypassed(url.host(), noProxy))
        return QList<QNetworkProxy>{QNetworkProxy(QNetworkProxy::NoProxy)};
    // The order is the precedence: a wss address tries https_proxy, HTTPS_PROXY, then http_proxy,
    // while a ws address tries http_proxy alone.
    QList<const char*> names;
    if (isSecure(url))
        names = {"https_proxy", "HTTPS_PROXY"};
    names.append("http_proxy");
    for (const char* name : std::as_const(names)) {
        const QString value = environment(name);
        if (value.isEmpty())
            continue;
        QString problem;
        if (const auto proxy = NetworkProxy::fromAddress(value, &problem))
            return QList<QNetworkProxy>{*proxy};
        // A malformed value does not end the search; the next name still gets its turn.
        reportOnce(name, value, problem);
    }
    return std::nullopt;
}
#endif

} // namespace

// Any text other than blank or "none" must pass fromAddress(). Otherwise the kind is Invalid and
// the reason is kept in `problem`.
NetworkProxy::Setting NetworkProxy::parseSetting(const QString& value)
{
    const QString text = value.trimmed();
    if (text.isEmpty())
        return {};
    if (text.compare(QLatin1String("none"), Qt::CaseInsensitive) == 0)
        return {Setting::Kind::Direct, QNetworkProxy(QNetworkProxy::NoProxy), {}};
    QString problem;
    if (const auto proxy = fromAddress(text, &problem))
        return {Setting::Kind::Explicit, *proxy, {}};
    return {Setting::Kind::Invalid, {}, problem};
}

std::optional<QNetworkProxy> NetworkProxy::fromAddress(const QString& text, QString* problem)
{
    const QString trimmed = text.trimmed();
    // "host:port" has no scheme; QUrl would take the host for one.
    const QUrl url =
        QUrl(trimmed.contains(QLatin1String("://")) ? trimmed : QStringLiteral("http://") + trimmed,
             QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // socks5 and socks5h give the same proxy type. Every scheme besides these and http is refused,
    // https included.
    QNetworkProxy::ProxyType type = QNetworkProxy::HttpProxy;
    if (scheme == QLatin1String("socks5") || scheme == QLatin1String("socks5h")) {
        type = QNetworkProxy::Socks5Proxy;
    } else if (scheme != QLatin1String("http")) {
        *problem = QStringLiteral("a proxy address is http://host:port or socks5://host:port");
        return std::nullopt;
    }
    if (!url.isValid() || url.host().isEmpty() ||
        (!url.path().isEmpty() && url.path() != QLatin1String("/")) || url.hasQuery() || url.hasFragment()) {
        *problem = QStringLiteral("not a host and port");
        return std::nullopt;
    }
    const int port = url.port(type == QNetworkProxy::Socks5Proxy ? 1080 : 8080);
    return QNetworkProxy(type, url.host(), quint16(port), url.userName(QUrl::FullyDecoded),
                         url.password(QUrl::FullyDecoded));
}

bool NetworkProxy::bypassed(const QString& host, const QString& noProxy)
{
    const QString name = host.toLower();
    for (QString entry : noProxy.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        entry = entry.trimmed().toLower();
        if (entry == QLatin1String("*"))
            return true;
        // The next two steps work together: "*.example.org" loses its asterisk here and its dot
        // below, ending as "example.org".
        if (entry.startsWith(QLatin1String("*.")))
            entry = entry.mid(1);
        if (entry.startsWith(QLatin1Char('.')))
            entry = entry.mid(1);
        if (entry.endsWith(QLatin1Char('.')))
            entry.chop(1);
        // An entry such as "." has shrunk to nothing by now and must not reach the suffix test,
        // where it would match a host name ending in a dot.
        if (entry.isEmpty())
            continue;
        // The added dot keeps matches on label borders: "example.org" covers "a.example.org" but
        // not "myexample.org".
        if (name == entry || name.endsWith(QLatin1Char('.') + entry))
            return true;
    }
    return false;
}

// The setting is read on each call, so a change applies to the next query. An Invalid setting
// matches neither test below and is handled like an empty one.
QList<QNetworkProxy> NetworkProxy::forUrl(const QUrl& url)
{
    const Setting setting = parseSetting(InstallationSettings::current().proxy);
    if (setting.kind == Setting::Kind::Direct)
        return {QNetworkProxy(QNetworkProxy::NoProxy)};
    if (setting.kind == Setting::Kind::Explicit)
        return {setting.proxy};
#ifndef Q_OS_WIN
    if (auto proxies = fromEnvironment(url))
        return *proxies;
#endif
    // Asked as a web address, which both WinHTTP (and an automatic configuration script) and the desktop's
    // lookup answer: https for the relay's wss, http for ws.
    QUrl asked = url;
    asked.setScheme(isSecure(url) ? QStringLiteral("https") : QStringLiteral("http"));
    // This static call asks the system and not the installed Factory, so it does not come back to
    // forUrl().
    return QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(asked));
}

void NetworkProxy::install()
{
    // Qt takes ownership of the factory and deletes it when another one replaces it.
    QNetworkProxyFactory::setApplicationProxyFactory(new Factory);
}

QString NetworkProxy::describe(const QNetworkProxy& proxy)
{
    if (proxy.type() == QNetworkProxy::NoProxy || proxy.type() == QNetworkProxy::DefaultProxy)
        return QStringLiteral("no proxy");
    return QStringLiteral("%1:%2").arg(proxy.hostName()).arg(proxy.port());
}
