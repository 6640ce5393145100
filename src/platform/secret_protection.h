#pragma once

#include <QByteArray>
#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

// The platform's per-user secret protection. What it protects can be read back only by the same user on the
// same machine: on Linux with a key kept in the Secret Service (or, where none answers, in a key file only
// the user can read), on Windows with DPAPI.
namespace SecretProtection {

// Gives the protected form of `plain` as standard Base64 text. Fails (Failure) only when no per-user key can
// be had at all; it never falls back to writing the bytes in clear.
QCoro::Task<QString> protect(const QByteArray& plain);

// Gives the bytes behind a text made by protect(), or none when `stored` is not in protected form or does not
// authenticate (a value written in clear, another user's value, a tampered one). The caller then uses the
// text unchanged. Never fails.
QCoro::Task<std::optional<QByteArray>> unprotect(const QString& stored);

// For tests: forgets the key held in memory, so the next call loads (or creates) it again and chooses its
// store afresh. Setting QUORVANE_SECRET_BACKEND=file before that call skips the Secret Service.
void forgetKeyForTests();

} // namespace SecretProtection
