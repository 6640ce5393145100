/*
 * Two timers and a byte count guard one reply, and all of them end in abort(), which keeps the
 * first reason and cancels the transfer. Signs of life from the reply restart the idle timer,
 * while the deadline runs on from construction. The reply is not owned and must outlive its use
 * here.
 */
#include "common/reply_bounds.h"

#include <QNetworkReply>

ReplyBounds::ReplyBounds(QNetworkReply* reply, Limits limits) : reply(reply), limits(limits)
{
    const auto restart = [this] { idle.start(this->limits.idle, true); };
    QObject::connect(&idle, &ClockTimer::timeout, reply, [this] {
        abort(answered ? QStringLiteral("receive timeout") : QStringLiteral("connection timeout"));
    });
    QObject::connect(&deadline, &ClockTimer::timeout, reply, [this] {
        abort(QStringLiteral("answer not complete within %1 s")
                  .arg(std::chrono::duration_cast<std::chrono::seconds>(this->limits.deadline).count()));
    });
    // Headers mark the change from connecting to receiving, which decides the idle timer's text.
    // With `idle` as context, the connection ends together with this object.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &idle, [this, restart] {
        answered = true;
        restart();
        // A length header beyond the limit is refused before its body arrives.
        const QVariant length = this->reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > this->limits.maxBytes)
            abort(QStringLiteral("answer larger than %1 bytes").arg(this->limits.maxBytes));
    });
    // Counting the received bytes also catches a body that came without a length header.
    QObject::connect(reply, &QNetworkReply::downloadProgress, &idle, [this, restart](qint64 received) {
        restart();
        if (received > this->limits.maxBytes)
            abort(QStringLiteral("answer larger than %1 bytes").arg(this->limits.maxBytes));
    });
    QObject::connect(reply, &QNetworkReply::uploadProgress, &idle, restart);
    QObject::connect(reply, &QNetworkReply::encrypted, &idle, restart);
    // The first idle period starts at once, so it covers connecting too.
    restart();
    deadline.start(limits.deadline, true);
}

void ReplyBounds::stop()
{
    idle.stop();
    deadline.stop();
}

void ReplyBounds::abort(const QString& why)
{
    if (!reason.isEmpty())
        return;
    // The reason is set before the reply is aborted, because aborting makes the reply emit
    // finished() and its handlers may ask exceeded().
    reason = why;
    stop();
    reply->abort();
}
