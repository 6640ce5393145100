#pragma once

#include "base/json.h"

#include <QMap>
#include <optional>
#include <qcoro/qcorotask.h>

class QNetworkAccessManager;

// The single way to the REST API: origin and time-outs, the token header, the debug lines and the envelope.
class HttpUtil
{
public:
    using Params = std::optional<Json>; // an object of text keys, or none

    // Gives the envelope's "data", or throws Failure.
    static QCoro::Task<Json> get(const QString& path, Params params = std::nullopt);
    static QCoro::Task<Json> post(const QString& path, Params params = std::nullopt);

    static QCoro::Task<Json> verify(const Json& answer);
    static QCoro::Task<QMap<QByteArray, QByteArray>> header();

    // The request debug line's form of a body: {key: value, ...} with every "password" shown as ***.
    static QString describeBody(const Params& body);

    // Drops the client so the next request builds it anew from the current settings (tests).
    static void resetClient();

private:
    static QCoro::Task<Json> send(const QByteArray& method, const QString& path, const Params& params);
};
