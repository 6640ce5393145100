#pragma once

#include <QByteArrayView>
#include <QString>

// Text from outside bytes (decrypted question texts, names read from certificates, stored values) that is
// shown or sent on. Decoded as other UTF-8 decoders do it: each maximal ill-formed subsequence (the longest
// start of a well-formed sequence, or a single byte that starts none) becomes one U+FFFD, so the same bytes
// read the same here, on the examinee's side and in a browser.
namespace Utf8 {
QString decode(QByteArrayView bytes);
} // namespace Utf8
