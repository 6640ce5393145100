#pragma once

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <qcoro/qcorotask.h>

// What every harness shares: one application object, a temporary home with the key-file secret backend, the
// virtual clock, and debug lines built in full but thrown away, so the code that writes them runs too.
namespace HarnessSupport {
QByteArray bytes(const std::uint8_t* data, std::size_t size);

// A path in the harness's temporary home, for inputs that the code under test reads from a file.
QString scratchPath(const QString& name);
// Writes `bytes` to scratchPath(name), replacing what was there, and gives that path.
QString writeScratch(const QString& name, const QByteArray& bytes);

// Runs the task to its end, moving the virtual clock while it waits. A failure is an ordinary outcome of bad
// input; a task that never ends is a finding (abort).
void settle(QCoro::Task<> task);
} // namespace HarnessSupport
