// The installer's file name from its link, on any link text: always one plain name inside its folder.
#include "harness_support.h"

#include "services/update/installer_files.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray input = HarnessSupport::bytes(data, size);
    for (const QUrl& url : {QUrl(QString::fromUtf8(input)), QUrl::fromEncoded(input)}) {
        const QString name = InstallerFiles::safeFileName(url);
        static const QRegularExpression device(
            QStringLiteral("^(CON|PRN|AUX|NUL|COM[0-9]|LPT[0-9])(\\..*)?$"),
            QRegularExpression::CaseInsensitiveOption);
        const bool plain =
            !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
            !name.endsWith(QLatin1Char('.')) && !name.endsWith(QLatin1Char(' ')) &&
            name.toUtf8().size() <= 200 && !device.match(name).hasMatch() &&
            std::none_of(name.cbegin(), name.cend(), [](QChar c) {
                return c.unicode() < 0x20 || c.unicode() == 0x7F || QStringView(u"<>:\"/\\|?*").contains(c);
            });
        // Whole characters only: no surrogate left without its other half.
        if (!plain || QString::fromUtf8(name.toUtf8()) != name)
            std::abort();
        // Joined to a folder, it stays in that folder.
        const QString joined = QDir(QStringLiteral("/folder")).filePath(name);
        if (QFileInfo(joined).absolutePath() != QLatin1String("/folder"))
            std::abort();
    }
    return 0;
}
