#pragma once

#include "base/json.h"

#include <QDateTime>
#include <QString>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

// The signed-in account kept between runs: one JSON text under "teacher_data" in the preference store. There
// is no shared instance; every user reads its own copy, and every change is a read-modify-save of the text.
// The token is stored only in protected form.
struct LoginData
{
    QString token; // empty means signed out
    QString themeName;
    QString user;
    QString examCode;
    qint64 id = 0;
    std::optional<QDateTime> expiryDate; // local time, whole seconds; the record is valid only before it
    // Not stored: read() found a protected token whose key this run does not have. The token is then empty,
    // and the stored record stays as it is for a later start.
    bool tokenNotOpened = false;

    // The stored record when it is present, well formed and not expired, else the empty record. Never fails.
    // Opening the token may wait for the Secret Service.
    static QCoro::Task<LoginData> read();
    // The same record without its token, read at once: no secret is opened, so start-up can take the theme
    // before anything is shown.
    static LoginData readWithoutToken();
    // Writes the stored form. Finishes once the store holds the text, without waiting for the disk. When the
    // stored token was protected with a key this run does not have, nothing is written: the stored record
    // stays for a later start, and this record (and every later change in this run) is kept in memory.
    QCoro::Task<> save() const;
    // read -> modifier -> expiry now + 24 h -> save. A modifier that throws saves nothing and the failure
    // reaches the caller.
    static QCoro::Task<> easySave(std::function<void(LoginData&)> modifier);
    // Removes the stored record (the record of this run, while the stored one waits for its key).
    static void clear();
    static void forgetHeldForTests();

    void setExpiryToTomorrow();

    // Throws Failure with the reason when `json` is not a well-formed stored record.
    static LoginData fromJson(const Json& json);
    // The stored form with the token as it is in this record (save() protects it).
    Json toJson() const;

private:
    bool _isDataValid() const;
    // The valid stored record with its token as stored (protected), else the empty record.
    static LoginData readStored();
    // The valid stored record's token as stored, read without debug lines; empty when there is none.
    static QString storedValidToken();
};
