/*
 * Bridges the Qt interface to WinAuthenticode: both paths get native separators, and all three
 * texts become wide strings.
 */
#include "platform/code_signature.h"

#include "platform/win/win_authenticode.h"

#include <QDir>

// WinVerifyTrust's Authenticode policy and the publisher comparison (win_authenticode.h).
CodeSignature::Verdict CodeSignature::verify(const QString& path, const QString& expectedPublisher,
                                             const QString& extraCaFile)
{
    const WinAuthenticode::Verdict verdict = WinAuthenticode::verify(
        QDir::toNativeSeparators(path).toStdWString(), expectedPublisher.toStdWString(),
        QDir::toNativeSeparators(extraCaFile).toStdWString());
    // Only a refusal carries text; the numeric status is not passed on separately.
    return Verdict{verdict.trusted, verdict.trusted ? QString() : QString::fromStdWString(verdict.message)};
}
