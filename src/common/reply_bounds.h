#pragma once

#include "framework/clock.h"

#include <QString>
#include <chrono>

class QNetworkReply;

// The limits on one answer that is read into memory whole: no byte moving for `idle` (connecting or
// receiving), the whole answer not in by `deadline` (a server that trickles never ends otherwise), and a body
// over `maxBytes`. The first limit reached aborts the reply; exceeded() then names it. Times run on the
// Clock.
class ReplyBounds
{
public:
    struct Limits
    {
        std::chrono::milliseconds idle;
        std::chrono::milliseconds deadline;
        qint64 maxBytes;
    };

    ReplyBounds(QNetworkReply* reply, Limits limits);
    ReplyBounds(const ReplyBounds&) = delete;
    ReplyBounds& operator=(const ReplyBounds&) = delete;

    // Stops the timers once the reply has finished.
    void stop();
    // The limit that aborted the reply, as a failure text ("connection timeout", "receive timeout", "answer
    // not complete within N s", "answer larger than N bytes"); empty when none did.
    QString exceeded() const { return reason; }

private:
    void abort(const QString& why);

    QNetworkReply* reply;
    Limits limits;
    ClockTimer idle;
    ClockTimer deadline;
    bool answered = false;
    QString reason;
};
