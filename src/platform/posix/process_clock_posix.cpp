#include "platform/process_clock.h"

#include <QByteArray>
#include <QFile>
#include <QList>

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
    // The time since boot, on the same clock and to the same hundredth of a second as the start time.
    QFile uptime(QStringLiteral("/proc/uptime"));
    if (!ok || ticksPerSecond <= 0 || !uptime.open(QIODevice::ReadOnly))
        return std::nullopt;
    const double secondsSinceBoot = uptime.readAll().split(' ').value(0).toDouble(&ok);
    if (!ok)
        return std::nullopt;
    const auto sinceBoot = std::chrono::milliseconds(qint64(secondsSinceBoot * 1000));
    const auto startedAt = std::chrono::milliseconds(startTicks * 1000 / qulonglong(ticksPerSecond));
    return sinceBoot - startedAt;
}
