/*
 * Answers time-stamp queries on a loopback socket with OpenSSL's TS functions. The constructor
 * loads the certificate and key, opens the listener and a wake-up pipe, then starts a thread that
 * takes connections one at a time, from HTTP request to signed DER response. What that thread
 * reads is set before it starts and stays unchanged while it runs, so there is no lock. The
 * destructor writes to the pipe, joins the thread and only then closes the descriptors.
 */
#include "support/time_stamp_authority.h"

#include <QFile>
#include <QList>

#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ts.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

// A time-stamp query is under a hundred bytes; anything near this is not one.
constexpr qsizetype maxRequestBytes = 64 * 1024;
// A test arc: the policy the stamps are issued under.
constexpr char policyOid[] = "1.2.3.4.1";

// send() may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a connection closed
// by the client into an error return; without it SIGPIPE could end the test process.
bool sendAll(int connection, const QByteArray& bytes)
{
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n =
            ::send(connection, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

// Appends what arrives next to `buffer`; false at the end of the stream, on an error or after the timeout.
bool receiveMore(int connection, QByteArray& buffer)
{
    char chunk[4096];
    ssize_t n;
    do {
        n = ::recv(connection, chunk, sizeof chunk, 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0)
        return false;
    buffer.append(chunk, n);
    return true;
}

QByteArray httpReply(const QByteArray& status, const QByteArray& type, const QByteArray& body)
{
    return "HTTP/1.1 " + status + "\r\nContent-Type: " + type +
           "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// Null when the file cannot be opened or parsed; otherwise the caller owns the object. The key
// file should be unencrypted, since without a password callback OpenSSL asks for the passphrase on
// the terminal.
template <typename T> T* readPem(const QString& path, T* (*read)(BIO*, T**, pem_password_cb*, void*))
{
    BIO* in = BIO_new_file(QFile::encodeName(path).constData(), "r");
    T* object = in ? read(in, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(in);
    return object;
}

// OpenSSL calls this for the time to put in the token. `data` points at the authority's stampTime,
// so a stamp can vouch for a past moment whatever the clock says.
int stampTimeOf(TS_RESP_CTX*, void* data, long* seconds, long* micros)
{
    *seconds = long(*static_cast<const qint64*>(data));
    *micros = 0;
    return 1;
}

ASN1_INTEGER* randomSerial(TS_RESP_CTX*, void*)
{
    quint64 value = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value) != 1)
        return nullptr;
    ASN1_INTEGER* serial = ASN1_INTEGER_new();
    // The shift clears the top bit, so the serial fits in eight DER bytes. A value from 2^63 up
    // would need a leading zero byte to stay positive.
    if (serial && ASN1_INTEGER_set_uint64(serial, value >> 1) != 1) {
        ASN1_INTEGER_free(serial);
        return nullptr;
    }
    return serial;
}

// The query with its message imprint replaced by the digest of the one asked for: the query another signature
// would have sent. The query as it came when it cannot be read (the authority then rejects it).
QByteArray queryForOtherSignature(const QByteArray& query)
{
    const auto* cursor = reinterpret_cast<const unsigned char*>(query.constData());
    std::unique_ptr<TS_REQ, decltype(&TS_REQ_free)> request(d2i_TS_REQ(nullptr, &cursor, long(query.size())),
                                                            &TS_REQ_free);
    ASN1_OCTET_STRING* digest =
        request ? TS_MSG_IMPRINT_get_msg(TS_REQ_get_msg_imprint(request.get())) : nullptr;
    unsigned char other[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // The new imprint is the SHA-256 of the old one: a 32-byte digest becomes a different 32-byte
    // digest, so the length still fits the SHA-256 algorithm the query names and the authority
    // accepts it.
    if (!digest ||
        EVP_Digest(ASN1_STRING_get0_data(digest), size_t(ASN1_STRING_length(digest)), other, &length,
                   EVP_sha256(), nullptr) != 1 ||
        ASN1_OCTET_STRING_set(digest, other, int(length)) != 1)
        return query;
    // The first i2d call only measures. The second writes and moves `out` forward, which is why it
    // gets a pointer of its own and not the array's.
    const int size = i2d_TS_REQ(request.get(), nullptr);
    QByteArray der(size > 0 ? size : 0, '\0');
    auto* out = reinterpret_cast<unsigned char*>(der.data());
    return size > 0 && i2d_TS_REQ(request.get(), &out) == size ? der : query;
}

} // namespace

// On failure `error` is set and no thread starts; the destructor still closes whatever was opened.
TimeStampAuthority::TimeStampAuthority(const QString& certificateFile, const QString& keyFile, qint64 time,
                                       Imprint imprint)
    : certificate(readPem<X509>(certificateFile, &PEM_read_bio_X509), &X509_free),
      key(readPem<EVP_PKEY>(keyFile, &PEM_read_bio_PrivateKey), &EVP_PKEY_free), stampTime(time),
      imprint(imprint)
{
    if (!certificate || !key) {
        error = QStringLiteral("cannot read the time-stamp authority's certificate or key");
        return;
    }
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    // The port stays 0, so bind() picks a free one and getsockname() reads it back for url().
    // Tests running side by side do not collide.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int wake[2];
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 4) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
        ::pipe2(wake, O_CLOEXEC) != 0) {
        error = QStringLiteral("the time-stamp authority cannot listen: ") +
                QString::fromLocal8Bit(strerror(errno));
        return;
    }
    port = ntohs(address.sin_port);
    wakeRead = wake[0];
    wakeWrite = wake[1];
    // Started last, once everything serve() reads is in place. The socket already listens, so a
    // client that connects before the thread runs waits in the backlog.
    server = std::thread([this] { serve(); });
}

// The byte wakes poll() in serve(); a request being answered is finished first. Joining before
// closing keeps the thread from using a closed descriptor, whose number the process may already
// have given to another file.
TimeStampAuthority::~TimeStampAuthority()
{
    if (server.joinable()) {
        const char stop = 0;
        while (::write(wakeWrite, &stop, 1) < 0 && errno == EINTR) {
        }
        server.join();
    }
    for (const int descriptor : {listener, wakeRead, wakeWrite}) {
        if (descriptor >= 0)
            ::close(descriptor);
    }
}

QString TimeStampAuthority::url() const
{
    return QStringLiteral("http://127.0.0.1:%1/").arg(port);
}

void TimeStampAuthority::serve()
{
    for (;;) {
        pollfd watched[] = {{listener, POLLIN, 0}, {wakeRead, POLLIN, 0}};
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Looked at before the listener, so a waiting client does not delay the shutdown.
        if (watched[1].revents != 0)
            return;
        const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        answer(connection);
        ::close(connection);
    }
}

void TimeStampAuthority::answer(int connection) const
{
    // A client that stops sending must not hold the authority (and the test closing it) for long.
    const timeval timeout{30, 0};
    ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);

    QByteArray request;
    qsizetype headerEnd;
    while ((headerEnd = request.indexOf("\r\n\r\n")) < 0) {
        if (request.size() > maxRequestBytes || !receiveMore(connection, request))
            return;
    }
    const QList<QByteArray> lines = request.left(headerEnd).split('\n');
    qint64 length = -1;
    bool expectsContinue = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        const QByteArray name = lines[i].left(colon).trimmed().toLower();
        const QByteArray value = lines[i].mid(colon + 1).trimmed();
        // The length stays -1 when the header is missing or not a number, and the request is then
        // refused with 400; a chunked body without a length is refused the same way.
        if (colon > 0 && name == "content-length") {
            bool number = false;
            length = value.toLongLong(&number);
            if (!number)
                length = -1;
        } else if (colon > 0 && name == "expect") {
            expectsContinue = value.toLower() == "100-continue";
        }
    }
    if (!lines.first().startsWith("POST ") || length < 0 || length > maxRequestBytes) {
        sendAll(connection, httpReply("400 Bad Request", "text/plain",
                                      "a time-stamp query is POSTed with a Content-Length\n"));
        return;
    }
    // With the blank line found at 120 the body starts at 124, and a length of 70 means reading
    // until 194 bytes are held. Part of the body may have come with the headers.
    const qsizetype bodyStart = headerEnd + 4;
    // A client that asked for 100-continue may hold its body back until it gets this line. Once
    // body bytes are here, it is no longer waiting.
    if (expectsContinue && request.size() == bodyStart)
        sendAll(connection, "HTTP/1.1 100 Continue\r\n\r\n");
    while (request.size() < bodyStart + length) {
        if (!receiveMore(connection, request))
            return;
    }
    const QByteArray stamp = respond(request.mid(bodyStart, length));
    sendAll(connection, stamp.isEmpty()
                            ? httpReply("500 Internal Server Error", "text/plain", "no time-stamp response\n")
                            : httpReply("200 OK", "application/timestamp-reply", stamp));
}

// Builds a fresh context per query. Only SHA-256 is registered, so a query with another digest
// gets a rejection, which is still a response and goes out with status 200. The setters take their
// own references or copies, so the certificate, key and policy stay owned here.
QByteArray TimeStampAuthority::respond(const QByteArray& query) const
{
    std::unique_ptr<TS_RESP_CTX, decltype(&TS_RESP_CTX_free)> context(TS_RESP_CTX_new(), &TS_RESP_CTX_free);
    std::unique_ptr<ASN1_OBJECT, decltype(&ASN1_OBJECT_free)> policy(OBJ_txt2obj(policyOid, 1),
                                                                     &ASN1_OBJECT_free);
    TS_RESP_CTX* c = context.get();
    // The signing-certificate attribute (ESS, SHA-256) binds the token to the authority's certificate.
    if (!c || !policy || TS_RESP_CTX_set_signer_cert(c, certificate.get()) != 1 ||
        TS_RESP_CTX_set_signer_key(c, key.get()) != 1 ||
        TS_RESP_CTX_set_signer_digest(c, EVP_sha256()) != 1 ||
        TS_RESP_CTX_set_ess_cert_id_digest(c, EVP_sha256()) != 1 ||
        TS_RESP_CTX_set_def_policy(c, policy.get()) != 1 || TS_RESP_CTX_add_md(c, EVP_sha256()) != 1)
        return {};
    // The cast only fits the callback's void* parameter; stampTimeOf() reads the value and does
    // not write it.
    TS_RESP_CTX_set_time_cb(c, &stampTimeOf, const_cast<qint64*>(&stampTime));
    TS_RESP_CTX_set_serial_cb(c, &randomSerial, nullptr);
    const QByteArray stamped = imprint == Imprint::OtherSignature ? queryForOtherSignature(query) : query;
    // The BIO reads from `stamped` without copying, so that array must live until the response is
    // made.
    BIO* in = BIO_new_mem_buf(stamped.constData(), int(stamped.size()));
    std::unique_ptr<TS_RESP, decltype(&TS_RESP_free)> response(in ? TS_RESP_create_response(c, in) : nullptr,
                                                               &TS_RESP_free);
    BIO_free(in);
    const int size = response ? i2d_TS_RESP(response.get(), nullptr) : 0;
    if (size <= 0)
        return {};
    QByteArray der(size, '\0');
    auto* out = reinterpret_cast<unsigned char*>(der.data());
    return i2d_TS_RESP(response.get(), &out) == size ? der : QByteArray();
}
