#include "theme/app_fonts.h"

#include "framework/log.h"

#include <QFont>
#include <QFontDatabase>
#include <QResource>
#include <QStringList>

namespace {
// The face's bytes where the program holds them, without a copy (the build stores the faces uncompressed);
// a compressed one is unpacked.
QByteArray faceBytes(const QString& file)
{
    const QResource resource(file);
    if (resource.isValid() && resource.compressionAlgorithm() == QResource::NoCompression)
        return QByteArray::fromRawData(reinterpret_cast<const char*>(resource.data()),
                                       qsizetype(resource.size()));
    return resource.uncompressedData();
}

// Registers the face and maps `name` onto the first family it brings.
bool registerFace(const QString& name, const QString& file)
{
    const int id = QFontDatabase::addApplicationFontFromData(faceBytes(file));
    const QStringList families = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
    if (families.isEmpty()) {
        qCWarning(lcTheme).noquote() << "font not loaded:" << file;
        return false;
    }
    QFont::insertSubstitution(name, families.first());
    return true;
}
} // namespace

namespace AppFonts {
QString antonRegular()
{
    return QStringLiteral("Anton-Regular");
}

QString oppoSans()
{
    return QStringLiteral("OPPOSans");
}

QString bundledTextFamily()
{
    return QStringLiteral("WenQuanYi Micro Hei");
}

bool load()
{
    static const bool loaded = [] {
        const bool anton = registerFace(antonRegular(), QStringLiteral(":/assets/fonts/Anton-Regular.ttf"));
        const bool oppo = registerFace(oppoSans(), QStringLiteral(":/assets/fonts/wqy-microhei.ttc"));
        return anton && oppo;
    }();
    return loaded;
}
} // namespace AppFonts
