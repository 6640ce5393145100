#include "platform/secret_protection.h"

#include "base/failure.h"
#include "framework/log.h"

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
// so a text in clear (even one that happens to be valid Base64) is never taken for protected form.
constexpr char magic[] = {'Q', 'S', 'P', '\x01'};
constexpr int magicBytes = sizeof(magic);
constexpr int keyBytes = 32;
constexpr int nonceBytes = 12;
constexpr int tagBytes = 16;

// An unlock prompt can keep a Secret Service call waiting forever; past this the key file takes over.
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

QByteArray sealBytes(const QByteArray& key, const QByteArray& plain)
{
    const QByteArray nonce = randomBytes(nonceBytes);
    QByteArray out(magicBytes + nonceBytes + plain.size() + tagBytes, Qt::Uninitialized);
    std::memcpy(out.data(), magic, magicBytes);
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
        EVP_EncryptUpdate(context.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(magic),
                          magicBytes) == 1 &&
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
    if (stored.isEmpty())
        return std::nullopt;
    for (const QChar c : stored)
        if (c.unicode() > 0x7f)
            return std::nullopt;
    auto decoded = QByteArray::fromBase64Encoding(
        stored.toLatin1(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (decoded.decodingStatus != QByteArray::Base64DecodingStatus::Ok)
        return std::nullopt;
    if (decoded.decoded.size() < magicBytes + nonceBytes + tagBytes ||
        std::memcmp(decoded.decoded.constData(), magic, magicBytes) != 0)
        return std::nullopt;
    return decoded.decoded;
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
// dispatcher) or when the time-out cancels it, whichever comes first. The state outlives the coroutine when a
// cancelled call reports late.
class GlibCall : public std::enable_shared_from_this<GlibCall>
{
public:
    static std::shared_ptr<GlibCall> start()
    {
        auto call = std::shared_ptr<GlibCall>(new GlibCall);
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

struct ServiceOutcome
{
    std::optional<QByteArray> key;
    QString problem;
};

QCoro::Task<ServiceOutcome> keyFromSecretService()
{
    const QString noAnswer =
        QStringLiteral("no answer within %1 s")
            .arg(std::chrono::duration_cast<std::chrono::seconds>(serviceTimeout).count());

    auto lookup = GlibCall::start();
    secret_password_lookup(keySchema(), lookup->cancellable, &GlibCall::onReady, lookup->callbackData(),
                           keyAttribute, keyAttributeValue, nullptr);
    co_await GlibCall::Awaiter{lookup.get()};
    if (lookup->timedOut)
        co_return ServiceOutcome{std::nullopt, noAnswer};
    GError* error = nullptr;
    gchar* stored = secret_password_lookup_finish(lookup->result, &error);
    if (error)
        co_return ServiceOutcome{std::nullopt, takeError(error)};
    if (stored) {
        QByteArray key = QByteArray::fromBase64(QByteArray(stored));
        secret_password_free(stored);
        if (key.size() == keyBytes)
            co_return ServiceOutcome{key, {}};
        wipe(key);
        co_return ServiceOutcome{std::nullopt, QStringLiteral("the stored key is malformed")};
    }

    // First use. A key file left from a time without Secret Service becomes the key, so what was protected
    // then still opens.
    QByteArray key = readKeyFile().value_or(QByteArray());
    if (key.isEmpty())
        key = randomBytes(keyBytes);
    QByteArray encoded = key.toBase64();
    auto store = GlibCall::start();
    secret_password_store(keySchema(), SECRET_COLLECTION_DEFAULT, "Quorvane teacher client: protection key",
                          encoded.constData(), store->cancellable, &GlibCall::onReady, store->callbackData(),
                          keyAttribute, keyAttributeValue, nullptr);
    wipe(encoded);
    co_await GlibCall::Awaiter{store.get()};
    if (store->timedOut) {
        wipe(key);
        co_return ServiceOutcome{std::nullopt, noAnswer};
    }
    if (!secret_password_store_finish(store->result, &error)) {
        wipe(key);
        co_return ServiceOutcome{std::nullopt,
                                 error ? takeError(error) : QStringLiteral("the key was not stored")};
    }
    co_return ServiceOutcome{key, {}};
}

// ---- The key held in memory -------------------------------------------------------------------------------

struct KeyState
{
    QByteArray key; // empty until loaded
    bool loading = false;
    std::vector<std::coroutine_handle<>> waiters;
};

KeyState& keyState()
{
    static KeyState state;
    return state;
}

// Waits until the load under way ends.
struct LoadWaiter
{
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) { keyState().waiters.push_back(handle); }
    void await_resume() const noexcept {}
};

void loadEnded()
{
    KeyState& state = keyState();
    state.loading = false;
    for (const auto handle : std::exchange(state.waiters, {}))
        resumeLater(handle);
}

bool glibCallbacksDelivered()
{
    const auto* dispatcher = QAbstractEventDispatcher::instance();
    return dispatcher && dispatcher->inherits("QEventDispatcherGlib");
}

QCoro::Task<QByteArray> loadKey()
{
    QString problem;
    if (qgetenv("QUORVANE_SECRET_BACKEND") == "file") {
        problem = QStringLiteral("QUORVANE_SECRET_BACKEND=file");
    } else if (!glibCallbacksDelivered()) {
        problem = QStringLiteral("the event loop does not run glib");
    } else {
        ServiceOutcome outcome = co_await keyFromSecretService();
        if (outcome.key)
            co_return *outcome.key;
        problem = outcome.problem;
    }
    qCDebug(lcPlatform).noquote()
        << QStringLiteral("Secret Service not available (%1); using the per-user key file").arg(problem);
    co_return keyFromFile();
}

// The per-user key: loaded (or created) once, then kept in memory. Calls made while the first load is under
// way wait for it, so they never create a second key.
QCoro::Task<QByteArray> currentKey()
{
    KeyState& state = keyState();
    while (state.key.isEmpty() && state.loading)
        co_await LoadWaiter{};
    // A copy: QCoro's return_value moves from any lvalue it is given, and the key must stay.
    if (!state.key.isEmpty())
        co_return QByteArray(state.key);

    state.loading = true;
    QByteArray key;
    try {
        key = co_await loadKey();
    } catch (...) {
        loadEnded();
        throw;
    }
    state.key = key;
    loadEnded();
    co_return key;
}

} // namespace

QCoro::Task<QString> SecretProtection::protect(const QByteArray& plain)
{
    QByteArray copy = plain; // taken before the first wait: the caller's bytes may be gone after it
    const QByteArray key = co_await currentKey();
    const QByteArray blob = sealBytes(key, copy);
    wipe(copy);
    co_return QString::fromLatin1(blob.toBase64());
}

QCoro::Task<std::optional<QByteArray>> SecretProtection::unprotect(const QString& stored)
{
    const std::optional<QByteArray> blob = decodeProtected(stored);
    if (!blob)
        co_return std::nullopt;
    QByteArray key;
    try {
        key = co_await currentKey();
    } catch (const std::exception& error) {
        qCDebug(lcPlatform).noquote()
            << QStringLiteral("No key to open a protected value: ") + failureText(error);
        co_return std::nullopt;
    }
    co_return openSealed(key, *blob);
}

void SecretProtection::forgetKeyForTests()
{
    wipe(keyState().key);
}
