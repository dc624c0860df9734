#pragma once

#include <QString>
#include <QTemporaryDir>

// Gives this process a mount namespace of its own, so that the mount made by
// TestCertificate::trustInEveryRequest() is seen by this process and its
// children only and vanishes with them. Call first in main(), while the
// process has a single thread: threads started earlier would keep the
// machine's view. False, with the reason, when the kernel refuses (it needs
// root or CAP_SYS_ADMIN).
bool enterPrivateMountNamespace(QString *error);

// A self-signed certificate for 127.0.0.1, made with openssl in a temporary
// folder, that every request of this process can be made to trust.
//
// The program has no switch that makes all of its requests trust an extra
// certificate (HttpRequest::setCaInfo is per request, and a fetch task
// makes its own requests), and libcurl reads no environment variable for it
// (CURL_CA_BUNDLE is read by the curl tool, not by the library). So the
// platform bundle that libcurl opens is replaced, in this process's own
// mount namespace only, by a copy with the test certificate appended: every
// request then takes exactly the path it takes against a real service.
class TestCertificate
{
public:
    bool create(QString *error);
    bool trustInEveryRequest(QString *error);

    QString certPath() const { return m_dir.filePath(QStringLiteral("cert.pem")); }
    QString keyPath() const { return m_dir.filePath(QStringLiteral("key.pem")); }
    bool trusted() const { return m_trusted; }

private:
    QTemporaryDir m_dir;
    bool m_created = false;
    bool m_trusted = false;
};
