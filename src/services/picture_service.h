#pragma once

#include <QByteArray>
#include <QImage>
#include <QUrl>
#include <chrono>
#include <qcoro/qcorotask.h>

// Pictures the server names by URL or sends inline (the captcha), loaded over the one TLS configuration and
// decoded within bounds: a picture is a few kilobytes, so anything far larger is refused, not held.
class PictureService
{
public:
    static constexpr qint64 maxBytes = 1024 * 1024;
    static constexpr qint64 maxPixels = 2048 * 2048;
    static constexpr std::chrono::milliseconds deadline = std::chrono::seconds(30);

    // The bytes at the URL. Throws Failure when there is no answer, the status is outside 200 to 299, no
    // byte moves for the network idle time-out, the whole picture is not in by `deadline`, or it holds more
    // than `maxBytes`.
    static QCoro::Task<QByteArray> load(QUrl url);

    // The picture in `bytes`; a null image when they are more than `maxBytes`, not a picture, or one of more
    // than `maxPixels` (read from its header, before any pixel is allocated).
    static QImage decode(const QByteArray& bytes);
};
