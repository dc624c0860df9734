#pragma once

#include <QString>

// Writes a self-signed certificate for 127.0.0.1 (cert.pem, key.pem) with
// openssl into dir. Returns false, with the reason in *error, when openssl
// fails.
bool makeSelfSignedCertificate(const QString &dir, QString *certPath, QString *keyPath,
                               QString *error);
