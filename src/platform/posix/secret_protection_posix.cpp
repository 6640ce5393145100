#include "platform/secret_protection.h"

#include "base/failure.h"
#include "framework/log.h"
#include "platform/stored_text.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QTimer>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <chrono>
#include <coroutine>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// After Qt: glib's headers use the name `signals`, which QT_NO_KEYWORDS leaves free.
#include <libsecret/secret.h>

using namespace std::chrono_literals;

namespace {

// Protected form: magic | nonce | cipher text | tag, then Base64. The magic is also the authenticated data,
// so a text in clear (even one that happens to be valid Base64) is never taken for protected form. Its last
// byte names the key that wrote it, so that a value is opened, and replaced, only with that key: 1 is the
// form of earlier versions (either key), 2 the Secret Service's key, 3 the key file's.
constexpr char magic[] = {'Q', 'S', 'P'};
constexpr int magicBytes = sizeof(magic) + 1;
enum class Source : char
{
    Either = 1,
    SecretService = 2,
    KeyFile = 3
};
constexpr int keyBytes = 32;
constexpr int nonceBytes = 12;
constexpr int tagBytes = 16;

// A Secret Service that does not answer a call within this time counts as absent. A prompt (unlock, create a
// keyring) has no time limit: it stays until the user answers it.
constexpr auto serviceTimeout = 4s;

constexpr const char* keyAttribute = "purpose";
constexpr const char* keyAttributeValue = "secret-protection";

const SecretSchema* keySchema()
{
    static const SecretSchema* schema =
        secret_schema_new("org.quorvane.teacher.ProtectionKey", SECRET_SCHEMA_NONE, keyAttribute,
                          SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr);
    return schema;
}

void wipe(QByteArray& bytes)
{
    if (!bytes.isEmpty())
        OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
    bytes.clear();
}

// Resumes a coroutine from the event loop rather than from inside a glib or timer callback.
void resumeLater(std::coroutine_handle<> handle)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
}

// ---- AES-256-GCM ------------------------------------------------------------------------------------------

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

QByteArray randomBytes(int count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), count) != 1)
        throw Failure(QStringLiteral("No random bytes for secret protection"));
    return bytes;
}

QByteArray sealBytes(const QByteArray& key, Source source, const QByteArray& plain)
{
    const QByteArray nonce = randomBytes(nonceBytes);
    QByteArray out(magicBytes + nonceBytes + plain.size() + tagBytes, Qt::Uninitialized);
    std::memcpy(out.data(), magic, sizeof(magic));
    out[sizeof(magic)] = char(source);
    std::memcpy(out.data() + magicBytes, nonce.constData(), nonceBytes);
    auto* cipher = reinterpret_cast<unsigned char*>(out.data() + magicBytes + nonceBytes);

    CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int length = 0;
    int finalLength = 0;
    const bool ok =
        context && EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, nonceBytes, nullptr) == 1 &&
        EVP_EncryptInit_ex(context.get(), nullptr, nullptr,
                           reinterpret_cast<const unsigned char*>(key.constData()),
                           reinterpret_cast<const unsigned char*>(nonce.constData())) == 1 &&
        EVP_EncryptUpdate(context.get(), nullptr, &length,
                          reinterpret_cast<const unsigned char*>(out.constData()), magicBytes) == 1 &&
        EVP_EncryptUpdate(context.get(), cipher, &length,
                          reinterpret_cast<const unsigned char*>(plain.constData()),
                          int(plain.size())) == 1 &&
        EVP_EncryptFinal_ex(context.get(), cipher + length, &finalLength) == 1 &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, tagBytes, cipher + plain.size()) == 1;
    if (!ok || length + finalLength != plain.size())
        throw Failure(QStringLiteral("Secret protection failed"));
    return out;
}

std::optional<QByteArray> openSealed(const QByteArray& key, const QByteArray& blob)
{
    const int cipherBytes = int(blob.size()) - magicBytes - nonceBytes - tagBytes;
    if (cipherBytes < 0)
        return std::nullopt;
    const auto* bytes = reinterpret_cast<const unsigned char*>(blob.constData());
    const unsigned char* nonce = bytes + magicBytes;
    const unsigned char* cipher = nonce + nonceBytes;
    QByteArray tag = blob.right(tagBytes);
    QByteArray plain(cipherBytes, Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(plain.data());

    CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int length = 0;
    int finalLength = 0;
    const bool ok = context &&
                    EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
                    EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, nonceBytes, nullptr) == 1 &&
                    EVP_DecryptInit_ex(context.get(), nullptr, nullptr,
                                       reinterpret_cast<const unsigned char*>(key.constData()), nonce) == 1 &&
                    EVP_DecryptUpdate(context.get(), nullptr, &length, bytes, magicBytes) == 1 &&
                    EVP_DecryptUpdate(context.get(), out, &length, cipher, cipherBytes) == 1 &&
                    EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, tagBytes, tag.data()) == 1 &&
                    EVP_DecryptFinal_ex(context.get(), out + length, &finalLength) == 1;
    if (!ok || length + finalLength != cipherBytes) {
        wipe(plain);
        return std::nullopt;
    }
    return plain;
}

// The bytes inside a text in protected form, or none when the text cannot be one.
std::optional<QByteArray> decodeProtected(const QString& stored)
{
    std::optional<QByteArray> decoded = StoredText::decodeBase64(stored);
    if (!decoded || decoded->size() < magicBytes + nonceBytes + tagBytes ||
        std::memcmp(decoded->constData(), magic, sizeof(magic)) != 0)
        return std::nullopt;
    const char source = decoded->at(sizeof(magic));
    if (source < char(Source::Either) || source > char(Source::KeyFile))
        return std::nullopt;
    return decoded;
}

// ---- Key file ---------------------------------------------------------------------------------------------

QString keyFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString keyFilePath()
{
    return QDir(keyFolder()).filePath(QStringLiteral("secret-protection.key"));
}

constexpr QFileDevice::Permissions ownerOnlyFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions ownerOnlyFolder =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

struct Descriptor
{
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// The key in the key file, or none when there is no file or it does not hold a key. The file is opened
// without following a link and used only when it is a regular file of this user: a link planted in its place
// would otherwise have its target made private and taken for the key.
std::optional<QByteArray> readKeyFile()
{
    const QByteArray path = QFile::encodeName(keyFilePath());
    // Non-blocking, so that a pipe in its place is refused below instead of waiting for a writer.
    const Descriptor file{::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK)};
    const int fd = file.fd;
    if (fd < 0) {
        if (errno == ELOOP)
            qCDebug(lcPlatform).noquote() << "The key file is a symbolic link; it is not used";
        return std::nullopt;
    }
    struct stat info = {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        qCDebug(lcPlatform).noquote() << "The key file is not a regular file of this user; it is not used";
        return std::nullopt;
    }
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        ::fchmod(fd, S_IRUSR | S_IWUSR);

    QByteArray key(keyBytes + 1, Qt::Uninitialized);
    qsizetype filled = 0;
    while (filled < key.size()) {
        const ssize_t got = ::read(fd, key.data() + filled, size_t(key.size() - filled));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        filled += got;
    }
    if (filled != keyBytes) {
        wipe(key);
        return std::nullopt;
    }
    key.truncate(keyBytes);
    return key;
}

QByteArray keyFromFile()
{
    const QString folder = keyFolder();
    if (folder.isEmpty() || !QDir().mkpath(folder))
        throw Failure(QStringLiteral("Cannot create the folder of the key file"));
    QFile::setPermissions(folder, ownerOnlyFolder);

    if (auto existing = readKeyFile())
        return *existing;

    // Written in full to a private temporary file first, then linked into place: a reader never sees half a
    // key, and when another process got there first its key wins.
    QByteArray key = randomBytes(keyBytes);
    QTemporaryFile temporary(QDir(folder).filePath(QStringLiteral("key-XXXXXX")));
    if (!temporary.open() || !temporary.setPermissions(ownerOnlyFile) || temporary.write(key) != keyBytes ||
        !temporary.flush() || ::fsync(temporary.handle()) != 0) {
        wipe(key);
        throw Failure(QStringLiteral("Cannot write the key file"));
    }
    const QByteArray from = QFile::encodeName(temporary.fileName());
    const QByteArray to = QFile::encodeName(keyFilePath());
    if (::link(from.constData(), to.constData()) == 0)
        return key;
    if (errno == EEXIST) {
        if (auto existing = readKeyFile()) {
            wipe(key);
            return *existing;
        }
        // What is there holds no key: nothing protected with it can be opened anyway, so replace it.
        if (::rename(from.constData(), to.constData()) == 0) {
            temporary.setAutoRemove(false);
            return key;
        }
    }
    wipe(key);
    throw Failure(QStringLiteral("Cannot write the key file"));
}

// ---- Secret Service ---------------------------------------------------------------------------------------

// One asynchronous libsecret call: it completes when glib delivers the result (through Qt's glib event
// dispatcher) or, for a timed call, when the time-out cancels it, whichever comes first. A call that can show
// a prompt is not timed: the prompt stays until the user answers it. The state outlives the coroutine when a
// cancelled call reports late.
class GlibCall : public std::enable_shared_from_this<GlibCall>
{
public:
    static std::shared_ptr<GlibCall> start(bool timed)
    {
        auto call = std::shared_ptr<GlibCall>(new GlibCall);
        if (!timed)
            return call;
        std::weak_ptr<GlibCall> weak = call;
        call->timer.setSingleShot(true);
        QObject::connect(&call->timer, &QTimer::timeout, [weak] {
            if (auto self = weak.lock(); self && !self->finished) {
                self->timedOut = true;
                g_cancellable_cancel(self->cancellable);
                self->finish();
            }
        });
        call->timer.start(serviceTimeout);
        return call;
    }

    ~GlibCall()
    {
        if (result)
            g_object_unref(result);
        g_object_unref(cancellable);
    }

    GCancellable* cancellable = g_cancellable_new();
    GAsyncResult* result = nullptr;
    bool timedOut = false;

    // The user data for the libsecret call; onReady takes it back.
    gpointer callbackData() { return new std::shared_ptr<GlibCall>(shared_from_this()); }

    static void onReady(GObject*, GAsyncResult* asyncResult, gpointer data)
    {
        std::unique_ptr<std::shared_ptr<GlibCall>> holder(static_cast<std::shared_ptr<GlibCall>*>(data));
        GlibCall& call = **holder;
        if (call.finished)
            return;
        call.result = G_ASYNC_RESULT(g_object_ref(asyncResult));
        call.timer.stop();
        call.finish();
    }

    // Holds a plain pointer: the awaiting coroutine keeps the call alive, and g++ 12 can mishandle the
    // destruction of non-trivial temporaries in a co_await expression.
    struct Awaiter
    {
        GlibCall* call;
        bool await_ready() const noexcept { return call->finished; }
        void await_suspend(std::coroutine_handle<> handle) noexcept { call->waiter = handle; }
        void await_resume() const noexcept {}
    };

private:
    GlibCall() = default;

    void finish()
    {
        finished = true;
        if (waiter)
            resumeLater(std::exchange(waiter, {}));
    }

    bool finished = false;
    std::coroutine_handle<> waiter;
    QTimer timer;
};

QString takeError(GError* error)
{
    const QString text = QString::fromUtf8(error->message);
    g_error_free(error);
    return text;
}

template <typename T> struct GlibRef
{
    T* object = nullptr;
    ~GlibRef()
    {
        if (object)
            g_object_unref(object);
    }
};

struct ServiceOutcome
{
    std::optional<QByteArray> key;
    QString problem;
    bool dismissed = false; // the user dismissed the keyring's prompt
};

QString noAnswer()
{
    return QStringLiteral("no answer within %1 s")
        .arg(std::chrono::duration_cast<std::chrono::seconds>(serviceTimeout).count());
}

// The key stored in the Secret Service. `create`: when none is stored yet, one is made (a key file left from
// a time without Secret Service becomes it, so that what was protected then still opens) and stored in the
// default keyring, which may prompt to unlock or to create that keyring.
QCoro::Task<ServiceOutcome> keyFromSecretService(bool create)
{
    auto connecting = GlibCall::start(true);
    secret_service_get(SECRET_SERVICE_OPEN_SESSION, connecting->cancellable, &GlibCall::onReady,
                       connecting->callbackData());
    co_await GlibCall::Awaiter{connecting.get()};
    if (connecting->timedOut)
        co_return ServiceOutcome{std::nullopt, noAnswer()};
    GError* error = nullptr;
    GlibRef<SecretService> service{secret_service_get_finish(connecting->result, &error)};
    if (error)
        co_return ServiceOutcome{std::nullopt, takeError(error)};

    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>(keyAttribute), const_cast<char*>(keyAttributeValue));
    auto search = GlibCall::start(true);
    secret_service_search(service.object, keySchema(), attributes, SECRET_SEARCH_ALL, search->cancellable,
                          &GlibCall::onReady, search->callbackData());
    g_hash_table_unref(attributes);
    co_await GlibCall::Awaiter{search.get()};
    if (search->timedOut)
        co_return ServiceOutcome{std::nullopt, noAnswer()};
    GList* items = secret_service_search_finish(service.object, search->result, &error);
    if (error)
        co_return ServiceOutcome{std::nullopt, takeError(error)};
    GlibRef<SecretItem> item{items ? SECRET_ITEM(g_object_ref(items->data)) : nullptr};
    g_list_free_full(items, g_object_unref);

    if (item.object) {
        if (secret_item_get_locked(item.object)) {
            // The keyring's own prompt: it stays as long as the user needs.
            auto unlock = GlibCall::start(false);
            GList* toUnlock = g_list_append(nullptr, item.object);
            secret_service_unlock(service.object, toUnlock, unlock->cancellable, &GlibCall::onReady,
                                  unlock->callbackData());
            g_list_free(toUnlock);
            co_await GlibCall::Awaiter{unlock.get()};
            const gint unlocked =
                secret_service_unlock_finish(service.object, unlock->result, nullptr, &error);
            if (error)
                co_return ServiceOutcome{std::nullopt, takeError(error)};
            if (unlocked == 0)
                co_return ServiceOutcome{
                    std::nullopt,
                    QStringLiteral("the keyring stayed locked: its unlock prompt was dismissed"), true};
        }
        auto load = GlibCall::start(true);
        secret_item_load_secret(item.object, load->cancellable, &GlibCall::onReady, load->callbackData());
        co_await GlibCall::Awaiter{load.get()};
        if (load->timedOut)
            co_return ServiceOutcome{std::nullopt, noAnswer()};
        if (!secret_item_load_secret_finish(item.object, load->result, &error))
            co_return ServiceOutcome{std::nullopt,
                                     error ? takeError(error) : QStringLiteral("the key could not be read")};
        SecretValue* value = secret_item_get_secret(item.object);
        QByteArray key =
            value ? QByteArray::fromBase64(QByteArray(secret_value_get_text(value))) : QByteArray();
        if (value)
            secret_value_unref(value);
        if (key.size() == keyBytes)
            co_return ServiceOutcome{key, {}};
        wipe(key);
        co_return ServiceOutcome{std::nullopt, QStringLiteral("the stored key is malformed")};
    }

    if (!create)
        co_return ServiceOutcome{std::nullopt, QStringLiteral("it holds no key")};
    QByteArray key = readKeyFile().value_or(QByteArray());
    if (key.isEmpty())
        key = randomBytes(keyBytes);
    QByteArray encoded = key.toBase64();
    // Untimed: storing may prompt to unlock the default keyring or to create one.
    auto store = GlibCall::start(false);
    secret_password_store(keySchema(), SECRET_COLLECTION_DEFAULT, "Quorvane teacher client: protection key",
                          encoded.constData(), store->cancellable, &GlibCall::onReady, store->callbackData(),
                          keyAttribute, keyAttributeValue, nullptr);
    wipe(encoded);
    co_await GlibCall::Awaiter{store.get()};
    if (!secret_password_store_finish(store->result, &error)) {
        wipe(key);
        const QString problem = error ? takeError(error) : QStringLiteral("the key was not stored");
        co_return ServiceOutcome{
            std::nullopt,
            QStringLiteral("the keyring did not take the key (its prompt was dismissed?): ") + problem, true};
    }
    co_return ServiceOutcome{key, {}};
}

// ---- The keys held in memory ------------------------------------------------------------------------------

// One key's state for this run: each store is asked at most once (a second ask would prompt again), and calls
// made while it is being asked wait for that answer.
struct KeyState
{
    QByteArray key;  // empty until had
    QString problem; // why there is none, once asked
    bool asked = false;
    bool askedToCreate = false;
    bool dismissed = false;
    bool fallbackReported = false; // the Secret Service's: the key file was taken in its place
    bool loading = false;
    std::vector<std::coroutine_handle<>> waiters;
};

KeyState& stateOf(Source source)
{
    static KeyState service;
    static KeyState file;
    return source == Source::SecretService ? service : file;
}

struct LoadWaiter
{
    KeyState* state;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) { state->waiters.push_back(handle); }
    void await_resume() const noexcept {}
};

bool glibCallbacksDelivered()
{
    const auto* dispatcher = QAbstractEventDispatcher::instance();
    return dispatcher && dispatcher->inherits("QEventDispatcherGlib");
}

bool secretServiceSkipped(QString* why)
{
    if (qgetenv("QUORVANE_SECRET_BACKEND") == "file")
        *why = QStringLiteral("QUORVANE_SECRET_BACKEND=file");
    else if (!glibCallbacksDelivered())
        *why = QStringLiteral("the event loop does not run glib");
    else
        return false;
    return true;
}

QString keyName(Source source)
{
    return source == Source::SecretService ? QStringLiteral("the Secret Service's key")
                                           : QStringLiteral("the key file's key");
}

// The key of `source`, or none with the state's problem. `create`: make one where there is none yet.
QCoro::Task<std::optional<QByteArray>> keyOf(Source source, bool create)
{
    KeyState& state = stateOf(source);
    while (state.loading)
        co_await LoadWaiter{&state};
    // A copy: QCoro's return_value moves from any lvalue it is given, and the key must stay.
    if (!state.key.isEmpty())
        co_return QByteArray(state.key);
    // The Secret Service is asked once (a second ask would prompt again); the key file is read again.
    if (source == Source::SecretService && state.asked && (!create || state.askedToCreate || state.dismissed))
        co_return std::nullopt;

    state.loading = true;
    const auto ended = [&state] {
        state.loading = false;
        for (const auto handle : std::exchange(state.waiters, {}))
            resumeLater(handle);
    };
    state.asked = true;
    state.askedToCreate = state.askedToCreate || create;
    try {
        if (source == Source::KeyFile) {
            std::optional<QByteArray> key = create ? std::optional(keyFromFile()) : readKeyFile();
            if (key)
                state.key = *key;
            else
                state.problem = QStringLiteral("there is no key file");
        } else if (QString why; secretServiceSkipped(&why)) {
            state.problem = why;
        } else {
            QCoro::Task<ServiceOutcome> asking = keyFromSecretService(create);
            ServiceOutcome outcome = co_await std::move(asking);
            if (outcome.key)
                state.key = *outcome.key;
            state.problem = outcome.problem;
            state.dismissed = outcome.dismissed;
        }
    } catch (const std::exception& error) {
        state.problem = failureText(error);
        ended();
        throw;
    }
    ended();
    if (state.key.isEmpty())
        co_return std::nullopt;
    qCDebug(lcPlatform).noquote() << QStringLiteral("Protection key ready: ") + keyName(source);
    co_return QByteArray(state.key);
}

// The key for a new value: the Secret Service's, else the key file's.
QCoro::Task<std::pair<Source, QByteArray>> keyForWriting()
{
    QCoro::Task<std::optional<QByteArray>> fromService = keyOf(Source::SecretService, true);
    if (const std::optional<QByteArray> key = co_await std::move(fromService))
        co_return std::pair(Source::SecretService, *key);
    KeyState& service = stateOf(Source::SecretService);
    if (!std::exchange(service.fallbackReported, true))
        qCDebug(lcPlatform).noquote()
            << QStringLiteral("Secret Service not available (%1); using the per-user key file")
                   .arg(service.problem);
    QCoro::Task<std::optional<QByteArray>> fromFile = keyOf(Source::KeyFile, true);
    const std::optional<QByteArray> key = co_await std::move(fromFile);
    if (!key)
        throw Failure(stateOf(Source::KeyFile).problem);
    co_return std::pair(Source::KeyFile, *key);
}

struct Opening
{
    std::optional<QByteArray> plain;
    QString missing; // the key that would open it and why it is not here; empty when a key was had
};

QCoro::Task<Opening> openBlob(const QByteArray& blob)
{
    const auto source = Source(blob.at(sizeof(magic)));
    // Earlier versions wrote with the Secret Service's key where there was one, else with the key file's.
    const std::vector<Source> candidates =
        source == Source::Either ? std::vector{Source::SecretService, Source::KeyFile} : std::vector{source};
    QStringList missing;
    for (const Source candidate : candidates) {
        std::optional<QByteArray> key;
        try {
            QCoro::Task<std::optional<QByteArray>> loading = keyOf(candidate, false);
            key = co_await std::move(loading);
        } catch (const std::exception& error) {
            stateOf(candidate).problem = failureText(error);
        }
        if (!key) {
            missing.append(QStringLiteral("%1 (%2)").arg(keyName(candidate), stateOf(candidate).problem));
            continue;
        }
        if (auto plain = openSealed(*key, blob))
            co_return Opening{plain, {}};
    }
    // Every key there was failed to open it (another user's value, a changed one), or the one that would is
    // missing.
    co_return Opening{std::nullopt, missing.join(QStringLiteral(", "))};
}

} // namespace

bool SecretProtection::isProtected(const QString& stored)
{
    return decodeProtected(stored).has_value();
}

QCoro::Task<QString> SecretProtection::protect(const QByteArray& plain)
{
    QByteArray copy = plain; // taken before the first wait: the caller's bytes may be gone after it
    QCoro::Task<std::pair<Source, QByteArray>> choosing = keyForWriting();
    const std::pair<Source, QByteArray> chosen = co_await std::move(choosing);
    const QByteArray blob = sealBytes(chosen.second, chosen.first, copy);
    wipe(copy);
    co_return QString::fromLatin1(blob.toBase64());
}

QCoro::Task<std::optional<QString>> SecretProtection::protectReplacing(const QByteArray& plain,
                                                                       const QString& previous)
{
    QByteArray copy = plain;
    if (const std::optional<QByteArray> blob = decodeProtected(previous)) {
        QCoro::Task<Opening> opener = openBlob(*blob);
        const Opening opening = co_await std::move(opener);
        if (!opening.missing.isEmpty()) {
            wipe(copy);
            qCDebug(lcPlatform).noquote()
                << QStringLiteral("The stored value is kept: it was protected with %1").arg(opening.missing);
            co_return std::nullopt;
        }
        const auto source = Source(blob->at(sizeof(magic)));
        if (opening.plain && source != Source::Either) {
            // Written again with the key that wrote it: no store is asked for a key it was not asked for.
            QCoro::Task<std::optional<QByteArray>> same = keyOf(source, false);
            const std::optional<QByteArray> key = co_await std::move(same);
            QString text = QString::fromLatin1(sealBytes(*key, source, copy).toBase64());
            wipe(copy);
            co_return text;
        }
    }
    QCoro::Task<QString> protecting = protect(copy);
    QString text = co_await std::move(protecting);
    wipe(copy);
    co_return text;
}

QCoro::Task<std::optional<QByteArray>> SecretProtection::unprotect(const QString& stored)
{
    const std::optional<QByteArray> blob = decodeProtected(stored);
    if (!blob)
        co_return std::nullopt;
    QCoro::Task<Opening> opener = openBlob(*blob);
    Opening opening = co_await std::move(opener);
    if (!opening.missing.isEmpty())
        qCDebug(lcPlatform).noquote()
            << QStringLiteral("No key to open a protected value: ") + opening.missing;
    co_return opening.plain;
}

bool SecretProtection::keyringDismissed()
{
    return stateOf(Source::SecretService).dismissed;
}

void SecretProtection::forgetKeyForTests()
{
    for (const Source source : {Source::SecretService, Source::KeyFile}) {
        KeyState& state = stateOf(source);
        wipe(state.key);
        state = KeyState{};
    }
}
