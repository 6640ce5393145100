// Signs Windows programs with the test PKI of the signature tests, for builds that are tried out against it
// (the installer and the program of the update loop under Wine). Never for a release: the keys are made here.
//
//   test_signer PKI_DIR                  makes the test PKI in PKI_DIR (kept there and used again)
//   test_signer PKI_DIR INPUT OUTPUT     signs INPUT into OUTPUT (INPUT itself when both are the same) as the
//                                        expected publisher, time-stamped by the test time-stamp authority
//
// PKI_DIR/ca.pem is the root to trust; the signer's common name is printed with --publisher.
#include "support/signed_pe.h"

#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    QTextStream err(stderr);
    QTextStream out(stdout);
    if (arguments.size() == 2 && arguments[0] == QStringLiteral("--publisher")) {
        out << SignedPe::Pki(arguments[1]).publisher() << '\n';
        return 0;
    }
    if (arguments.size() != 1 && arguments.size() != 3) {
        err << "usage: test_signer PKI_DIR [INPUT OUTPUT] | test_signer --publisher PKI_DIR\n";
        return 2;
    }
    SignedPe::Pki pki(arguments[0]);
    if (!pki.ready()) {
        err << "test_signer: " << pki.errorString() << '\n';
        return 1;
    }
    if (arguments.size() == 1)
        return 0;
    const QString input = arguments[1];
    const QString output = arguments[2];
    // osslsigncode writes a new file: signing in place goes through a neighbour.
    const QString target = input == output ? output + QStringLiteral(".signing") : output;
    if (!pki.sign(input, target, SignedPe::Signer::Publisher, SignedPe::Pki::Stamp{})) {
        err << "test_signer: " << pki.errorString() << '\n';
        return 1;
    }
    if (target != output && (!QFile::remove(output) || !QFile::rename(target, output))) {
        err << "test_signer: cannot replace " << output << '\n';
        return 1;
    }
    return 0;
}
