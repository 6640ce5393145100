#pragma once

#include <QList>
#include <QNetworkProxy>
#include <QString>
#include <QUrl>

// The proxy of every connection (REST, pictures, the relay, the installer download), from the installation's
// `proxy` setting: empty follows the system, "none" connects directly, anything else names the proxy.
//
// The system is, on Windows, its Internet settings through WinHTTP (a fixed proxy, an automatic configuration
// script, or detection); elsewhere the environment first (`https_proxy` for https and wss, `http_proxy` for
// http and ws and as the fallback of both, `no_proxy`), then the desktop's setting as Qt's system lookup
// reports it. A connection to this computer (a loopback address, localhost) goes direct: Qt leaves it out
// before any lookup.
namespace NetworkProxy {

struct Setting
{
    enum class Kind
    {
        System,
        Direct,
        Explicit,
        Invalid
    };
    Kind kind = Kind::System;
    QNetworkProxy proxy; // for Explicit
    QString problem;     // for Invalid: why the value names no proxy
};
// The `proxy` setting's value read: "", "none", or a proxy address (see fromAddress).
Setting parseSetting(const QString& value);

// A proxy address as the setting and the environment write it: "http://host:port", "host:port" (HTTP),
// "socks5://host:port"; a user and password in it are used for the proxy and never shown. None with
// `problem` set when the text names no proxy that can carry a TLS connection.
std::optional<QNetworkProxy> fromAddress(const QString& text, QString* problem);

// Whether `host` is left out of the proxy by a `no_proxy` list: comma-separated host names or domain
// suffixes (".example.org" and "example.org" both match sub.example.org), "*" for every host.
bool bypassed(const QString& host, const QString& noProxy);

// The proxies to try, in order, for a connection to `url` (https, wss, http or ws) under the current
// settings.
QList<QNetworkProxy> forUrl(const QUrl& url);

// Makes forUrl answer every proxy query of the application, the relay's socket queries included.
void install();

// "host:port" of a proxy, or "no proxy", for debug lines (never a user or password).
QString describe(const QNetworkProxy& proxy);

} // namespace NetworkProxy
