/*
 * Sends GET and POST requests to one API origin and turns each reply into the answer's data or a
 * thrown Failure. get() and post() both go through send(), which takes the token from header(),
 * issues the request on the shared client, waits within time and size bounds, and hands the
 * decoded body to verify(). Trouble below the envelope is logged and thrown as a transport
 * failure; a refusal inside it is shown as a hint as well as thrown. The client is built on first
 * use and lives until resetClient() or the end of the application.
 */
#include "common/http_util.h"

#include "base/failure.h"
#include "base/json_decode.h"
#include "base/json_members.h"
#include "base/network.h"
#include "base/protocol.h"
#include "base/settings.h"
#include "common/app_data.h"
#include "common/expired_login.h"
#include "common/network_diagnosis.h"
#include "common/reply_bounds.h"
#include "framework/log.h"
#include "framework/shell.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QSslConfiguration>
#include <QUrl>
#include <qcoro/qcoronetworkreply.h>

namespace {
const QString malformedAnswerText = QStringLiteral("服务器响应格式错误");

// One set for all requests. The origin and TLS configuration are read when it is built, so a later
// change reaches requests only after resetClient().
struct Client
{
    QNetworkAccessManager manager;
    QSslConfiguration ssl = Network::tlsConfiguration();
    QUrl origin = QUrl(InstallationSettings::current().apiOrigin);
};

std::unique_ptr<Client>& clientSlot()
{
    static std::unique_ptr<Client> client;
    return client;
}

// The clean-up registration sits in a static, so it happens once even when resetClient() has
// emptied the slot and a new client is built.
Client& client()
{
    auto& slot = clientSlot();
    if (!slot) {
        slot = std::make_unique<Client>();
        // Gone with the application object, not after it: the network manager and the certificates need the
        // TLS backend, which does not outlive the application.
        static const bool cleanupAdded = (qAddPostRoutine(&HttpUtil::resetClient), true);
        Q_UNUSED(cleanupAdded);
    }
    return *slot;
}

// Builds the log text by recursion. Masking goes by member name at every depth: {"a":
// [{"password": 1}]} gives {a: [{password: ***}]}.
QString describeValue(const Json& value, bool masked)
{
    if (masked)
        return QStringLiteral("***");
    if (value.is_object()) {
        QStringList members;
        for (const auto& [key, member] : value.items())
            members.append(QString::fromStdString(key) + QStringLiteral(": ") +
                           describeValue(member, key == "password"));
        return QLatin1Char('{') + members.join(QStringLiteral(", ")) + QLatin1Char('}');
    }
    if (value.is_array()) {
        QStringList items;
        for (const Json& item : value)
            items.append(describeValue(item, false));
        return QLatin1Char('[') + items.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    return JsonMembers::displayText(value);
}

// Both halves are percent-encoded before joining, so a '&' or '=' inside one cannot split a pair:
// the key "a&b" becomes a%26b.
QByteArray encodeQuery(const Json& params)
{
    QByteArrayList pairs;
    for (const auto& [key, value] : params.items())
        pairs.append(QUrl::toPercentEncoding(QString::fromStdString(key)) + '=' +
                     QUrl::toPercentEncoding(JsonMembers::displayText(value)));
    return pairs.join('&');
}

void logTransportError(std::optional<int> status, const QString& message)
{
    qCDebug(lcHttp).noquote() << QStringLiteral("Error [%1] => MESSAGE: %2")
                                     .arg(status ? QString::number(*status) : QStringLiteral("null"),
                                          message.isEmpty() ? QStringLiteral("null") : message);
}
} // namespace

void HttpUtil::resetClient()
{
    clientSlot().reset();
}

QString HttpUtil::describeBody(const Params& body)
{
    return body ? describeValue(*body, false) : QStringLiteral("null");
}

// Reads the record anew for each request, so a sign-in or sign-out applies from the next one on.
QCoro::Task<QMap<QByteArray, QByteArray>> HttpUtil::header()
{
    const LoginData record = co_await LoginData::read();
    // A null value would make Qt drop the header; it is sent even when the token is empty.
    QByteArray token = record.token.toUtf8();
    if (token.isNull())
        token = QByteArray("");
    co_return QMap<QByteArray, QByteArray>{{"X-Token", token}};
}

QCoro::Task<Json> HttpUtil::get(const QString& path, Params params)
{
    co_return co_await send("GET", path, params);
}

QCoro::Task<Json> HttpUtil::post(const QString& path, Params params)
{
    co_return co_await send("POST", path, params);
}

QCoro::Task<Json> HttpUtil::send(const QByteArray& method, const QString& path, const Params& params)
{
    const auto headers = co_await header();
    // Taken after the await: resetClient() could run while header() is suspended and leave an
    // earlier reference dangling.
    Client& http = client();

    QUrl url = http.origin;
    // No slash is added: an origin path "/v1" and a path "/user" make "/v1/user".
    url.setPath(url.path() + path);
    const bool isGet = method == "GET";
    // Missing, empty or non-object parameters add no query.
    if (isGet && params && params->is_object() && !params->empty())
        url.setQuery(QString::fromLatin1(encodeQuery(*params)), QUrl::StrictMode);

    QNetworkRequest request(url);
    request.setSslConfiguration(http.ssl);
    // The token goes to the API origin only: a redirect elsewhere (or to http) fails the request.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setTransferTimeout(0); // the idle timer below covers connecting and receiving
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
        request.setRawHeader(it.key(), it.value());

    const Params body = isGet ? std::nullopt : params;
    qCDebug(lcHttp).noquote() << QStringLiteral("Request [%1] => PATH: %2, DATA: %3")
                                     .arg(QString::fromLatin1(method), path, describeBody(body));

    QNetworkReply* reply = nullptr;
    if (isGet) {
        reply = http.manager.get(request);
    } else {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        // A POST without parameters sends an empty body, not the text "null".
        const QByteArray bytes = body ? QByteArray::fromStdString(body->dump()) : QByteArray();
        reply = http.manager.post(request, bytes);
    }
    // deleteLater, since the coroutine may resume inside one of the reply's own signals. Declared
    // before the watch and the bounds, the owner is destroyed after them.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owned(
        reply, [](QNetworkReply* r) { r->deleteLater(); });
    const NetworkDiagnosis::ReplyWatch watch(reply);

    // A silent server fails after the idle time, one that trickles at the deadline; an answer is read into
    // memory whole, so one beyond the decode's limit is cut off as it arrives.
    ReplyBounds bounds(reply,
                       {Network::idleTimeout, Network::answerDeadline, qint64(JsonDecode::defaultMaxBytes)});
    co_await reply;
    bounds.stop();

    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const std::optional<int> status =
        statusAttribute.isValid() ? std::optional(statusAttribute.toInt()) : std::nullopt;
    // Looked at before the reply's own error, so an exceeded bound is reported with its own text.
    if (const QString exceeded = bounds.exceeded(); !exceeded.isEmpty()) {
        logTransportError(status, exceeded);
        throw Failure::transport(exceeded, status);
    }
    // A reply can report NoError and still fail here: status 304 gives the text "status 304", a
    // missing status "status 0".
    if (reply->error() != QNetworkReply::NoError || !status || *status < 200 || *status > 299) {
        const QString message = reply->error() != QNetworkReply::NoError
                                    ? watch.errorText()
                                    : QStringLiteral("status %1").arg(status.value_or(0));
        logTransportError(status, message);
        throw Failure::transport(message, status, watch.wrongClock());
    }

    const QByteArray bytes = reply->readAll();
    Json answer;
    try {
        answer = JsonDecode::decode(bytes);
    } catch (const Failure&) {
        // Like any answer that is not a JSON object: refused by verify below.
    }
    co_return co_await verify(answer);
}

// The code must be a JSON number: the same digits in a string count as a refusal. Success without
// "data" returns JSON null.
QCoro::Task<Json> HttpUtil::verify(const Json& answer)
{
    if (!answer.is_object())
        throw Failure(malformedAnswerText);
    const Json* code = JsonMembers::find(answer, "code");
    const bool numeric = code && code->is_number();
    if (numeric && *code == EnvelopeCode::loginExpired) {
        // Awaited, so the caller sees the failure only after the sign-out has finished.
        co_await ExpiredLogin::signOut(ExpiredLogin::LoginScreen::PushOnTop);
        throw Failure(ExpiredLogin::hintText);
    }
    if (numeric && *code == EnvelopeCode::success) {
        const Json* data = JsonMembers::find(answer, "data");
        co_return data ? *data : Json(nullptr);
    }
    const QString text = JsonMembers::memberText(answer, "msg");
    // The Failure carries the text already shown here, so a caller that shows it too would repeat
    // the hint.
    Shell::showHint(text);
    throw Failure(text);
}
