#include "platform/process_clock.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <ctime>
#include <unistd.h>

std::optional<std::chrono::milliseconds> ProcessClock::sinceStart()
{
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    // The program name in parentheses may hold blanks: the fields are counted after its closing one. The
    // start time is field 22, in clock ticks since boot; field 3 is the first after the name.
    const QByteArray line = stat.readAll();
    const qsizetype nameEnd = line.lastIndexOf(')');
    if (nameEnd < 0)
        return std::nullopt;
    const QList<QByteArray> fields = line.mid(nameEnd + 2).split(' ');
    constexpr int startTimeIndex = 22 - 3;
    bool ok = false;
    const qulonglong startTicks =
        fields.size() > startTimeIndex ? fields[startTimeIndex].toULongLong(&ok) : 0;
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    timespec now = {};
    if (!ok || ticksPerSecond <= 0 || ::clock_gettime(CLOCK_BOOTTIME, &now) != 0)
        return std::nullopt;
    const auto sinceBoot = std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
    const auto startedAt = std::chrono::milliseconds(startTicks * 1000 / qulonglong(ticksPerSecond));
    return std::chrono::duration_cast<std::chrono::milliseconds>(sinceBoot) - startedAt;
}
