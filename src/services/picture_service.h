#pragma once

#include <QByteArray>
#include <QUrl>
#include <qcoro/qcorotask.h>

// Pictures the server names by URL (the captcha), loaded over the one TLS configuration.
class PictureService
{
public:
    // The bytes at the URL. Throws Failure when there is no answer, the status is outside 200 to 299, or no
    // byte moves for the network idle time-out.
    static QCoro::Task<QByteArray> load(QUrl url);
};
