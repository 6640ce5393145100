// Renders the client's pictures from their SVG sources, as listed in the manifest:
//   render_images <manifest> <output folder>
// Each manifest line is "<source.svg> <output name> <scale>"; the output is the SVG's own size times the
// scale, PNG with transparency or JPEG on white, chosen by the output name's extension.
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QTextStream>
#include <cstdio>

namespace {
bool render(const QString& source, const QString& output, double scale)
{
    QSvgRenderer svg(source);
    if (!svg.isValid()) {
        std::fprintf(stderr, "not a valid SVG: %s\n", qPrintable(source));
        return false;
    }
    // QSizeF keeps the fraction through the scaling and toSize() rounds to the nearest pixel:
    // 25x15 at scale 1.5 is 37.5x22.5 and becomes 38x23.
    const QSize size = (QSizeF(svg.defaultSize()) * scale).toSize();
    const bool jpeg = output.endsWith(QLatin1String(".jpg")) || output.endsWith(QLatin1String(".jpeg"));
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it is filled before drawing. JPEG stores no alpha,
    // hence the opaque white under its pictures.
    image.fill(jpeg ? Qt::white : Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing |
                           QPainter::SmoothPixmapTransform);
    svg.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
    // Ends painting before the save; otherwise the painter would stay active on the image until
    // the function returns.
    painter.end();
    // With a null format QImage takes the file type from the extension; quality -1 means the
    // writer's default.
    if (!image.save(output, nullptr, jpeg ? 92 : -1)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(output));
        return false;
    }
    std::printf("%s -> %s (%dx%d)\n", qPrintable(QFileInfo(source).fileName()), qPrintable(output),
                size.width(), size.height());
    return true;
}
} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: render_images <manifest> <output folder>\n");
        return 2;
    }
    QFile manifest(args.at(1));
    if (!manifest.open(QIODevice::ReadOnly | QIODevice::Text)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(args.at(1)));
        return 2;
    }
    // Sources are found beside the manifest, whatever the working directory; the output folder is
    // used as given.
    const QString sourceDir = QFileInfo(manifest).absolutePath();
    bool ok = true;
    QTextStream lines(&manifest);
    while (!lines.atEnd()) {
        const QString line = lines.readLine().trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const QStringList fields = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        bool scaleOk = false;
        // A wrong number of fields leaves scaleOk false, so it is reported by the same branch as a
        // scale that does not parse.
        const double scale = fields.size() == 3 ? fields.at(2).toDouble(&scaleOk) : 0;
        if (!scaleOk || scale <= 0) {
            std::fprintf(stderr, "bad manifest line: %s\n", qPrintable(line));
            ok = false;
            continue;
        }
        // render() stands left of && so that it still runs after an earlier failure; one bad
        // picture does not stop the others.
        ok = render(sourceDir + QLatin1Char('/') + fields.at(0), args.at(2) + QLatin1Char('/') + fields.at(1),
                    scale) &&
             ok;
    }
    return ok ? 0 : 1;
}
