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
// be had at all; it never falls back to writing the bytes in clear. On Linux the Secret Service's key is used
// where the Secret Service gives one (it may prompt to unlock or create a keyring; the prompt stays until
// answered), else the key file's.
QCoro::Task<QString> protect(const QByteArray& plain);

// The protected form of `plain` to store in place of `previous` (the text stored so far, any text): with the
// key that wrote `previous`, so one stored value is never written with two keys. None when that key is not
// available in this run (a keyring left locked, say): `previous` is then to be kept as it is, for a later run
// that has its key. The debug log says which key was missing.
QCoro::Task<std::optional<QString>> protectReplacing(const QByteArray& plain, const QString& previous);

// Whether `stored` is in protected form (whatever key wrote it). A text that is not is one written in clear.
bool isProtected(const QString& stored);

// Whether this run's keyring prompt (unlock, or create a keyring) was dismissed by the user.
bool keyringDismissed();

// Gives the bytes behind a text made by protect(), or none when `stored` is not in protected form, its key is
// not available (the debug log says which), or it does not authenticate (another user's value, a tampered
// one). Never fails.
QCoro::Task<std::optional<QByteArray>> unprotect(const QString& stored);

// For tests: forgets the keys held in memory and what the stores answered, so the next call asks again.
// Setting QUORVANE_SECRET_BACKEND=file before that call skips the Secret Service.
void forgetKeyForTests();

} // namespace SecretProtection
