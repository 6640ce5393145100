#include "services/picture_service.h"

#include "base/failure.h"
#include "base/network.h"
#include "common/network_diagnosis.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <qcoro/qcoronetworkreply.h>

namespace {
QNetworkAccessManager& network()
{
    // Never destroyed: its connections must not outlive the application object in a static destructor.
    static auto* manager = new QNetworkAccessManager;
    return *manager;
}
} // namespace

QCoro::Task<QByteArray> PictureService::load(QUrl url)
{
    QNetworkRequest request(url);
    request.setSslConfiguration(Network::tlsConfiguration());
    request.setTransferTimeout(int(Network::idleTimeout.count()));
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(
        network().get(request), [](QNetworkReply* r) { r->deleteLater(); });
    const NetworkDiagnosis::ReplyWatch watch(reply.get());
    co_await reply.get();
    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int status = statusAttribute.toInt();
    if (reply->error() != QNetworkReply::NoError)
        throw Failure::transport(watch.errorText(),
                                 statusAttribute.isValid() ? std::optional(status) : std::nullopt,
                                 watch.wrongClock());
    if (status < 200 || status > 299)
        throw Failure::transport(QStringLiteral("status %1").arg(status), status);
    co_return reply->readAll();
}
