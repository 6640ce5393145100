// The version check: the server's version answer ("data" of the envelope) read into a VersionInfo and
// compared with the installed version, and the comparison of any two version texts (the input's first line
// against the rest).
#include "harness_support.h"
#include "quorvane_version.h"

#include "base/failure.h"
#include "base/json_decode.h"
#include "services/version_service.h"

struct VersionCompareHarness
{
    static void compare(const QString& current, const QString& latest)
    {
        try {
            VersionService::_compareVersions(current, latest);
        } catch (const Failure&) {
        }
    }
};

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray input = HarnessSupport::bytes(data, size);
    const qsizetype newline = input.indexOf('\n');
    if (newline >= 0)
        VersionCompareHarness::compare(QString::fromUtf8(input.left(newline)),
                                       QString::fromUtf8(input.mid(newline + 1)));
    try {
        const VersionInfo info = VersionInfo::fromJson(JsonDecode::decode(input));
        VersionCompareHarness::compare(QStringLiteral(QUORVANE_VERSION), info.appVersion);
    } catch (const Failure&) {
    }
    return 0;
}
