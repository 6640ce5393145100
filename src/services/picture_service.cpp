#include "services/picture_service.h"

#include "base/failure.h"
#include "base/network.h"
#include "common/network_diagnosis.h"
#include "common/reply_bounds.h"

#include <QBuffer>
#include <QImageReader>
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
    request.setTransferTimeout(0); // the bounds below are on the clock
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(
        network().get(request), [](QNetworkReply* r) { r->deleteLater(); });
    const NetworkDiagnosis::ReplyWatch watch(reply.get());
    ReplyBounds bounds(reply.get(), {Network::idleTimeout, deadline, maxBytes});
    co_await reply.get();
    bounds.stop();
    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int status = statusAttribute.toInt();
    const std::optional<int> knownStatus = statusAttribute.isValid() ? std::optional(status) : std::nullopt;
    if (const QString exceeded = bounds.exceeded(); !exceeded.isEmpty())
        throw Failure::transport(exceeded, knownStatus);
    if (reply->error() != QNetworkReply::NoError)
        throw Failure::transport(watch.errorText(), knownStatus, watch.wrongClock());
    if (status < 200 || status > 299)
        throw Failure::transport(QStringLiteral("status %1").arg(status), status);
    co_return reply->readAll();
}

QImage PictureService::decode(const QByteArray& bytes)
{
    if (bytes.size() > maxBytes)
        return {};
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    if (!size.isValid() || qint64(size.width()) * size.height() > maxPixels)
        return {};
    // A header can claim a small size while a later frame or chunk asks for more: the reader's own limit
    // (in MiB) then stops the allocation.
    reader.setAllocationLimit(int(maxPixels * 4 / (1024 * 1024)) + 1);
    const QImage image = reader.read();
    if (qint64(image.width()) * image.height() > maxPixels)
        return {};
    return image;
}
