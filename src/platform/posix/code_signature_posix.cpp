#include "platform/authenticode.h"
#include "platform/code_signature.h"

// No platform facility here checks Windows signatures: the portable check does.
CodeSignature::Verdict CodeSignature::verify(const QString& path, const QString& expectedPublisher,
                                             const QString& extraCaFile)
{
    return Authenticode::verify(path, expectedPublisher, extraCaFile);
}
