/*
 * Makes libcurl accept a self-signed test certificate by mounting an extended CA bundle over the
 * platform's own. enterPrivateMountNamespace() has to succeed first: it sets the flag that
 * trustInEveryRequest() checks before it mounts anything. The certificate is created on demand,
 * and repeated calls after a success do nothing. Failures return false, with the reason if the
 * caller passed a place for it.
 */
#include "testca.h"

#include "selfsignedcert.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <curl/curl.h>
#include <sched.h>
#include <sys/mount.h>

namespace {

// Set once the namespace is split off and its mounts are private. Without this guard the bind
// mount could cover the bundle of the whole machine.
bool privateMounts = false;

bool fail(QString *error, const QString &reason)
{
    if (error)
        *error = reason;
    return false;
}

QString systemError(const char *call)
{
    // Reads errno, so it must be called straight after the failed call, before another one
    // overwrites it.
    return QStringLiteral("%1: %2").arg(QLatin1String(call), QString::fromLocal8Bit(std::strerror(errno)));
}

// Where libcurl looks for the platform's certificates.
QString platformBundle()
{
    CURL *handle = curl_easy_init();
    char *path = nullptr;
    QString result;
    // Copied before the handle is cleaned up; the result stays empty when libcurl names no bundle.
    if (handle && curl_easy_getinfo(handle, CURLINFO_CAINFO, &path) == CURLE_OK && path)
        result = QString::fromLocal8Bit(path);
    curl_easy_cleanup(handle);
    return result;
}

} // namespace

bool enterPrivateMountNamespace(QString *error)
{
    if (unshare(CLONE_NEWNS) != 0)
        return fail(error, systemError("unshare"));
    // Without this, mounts made here could still travel back to the
    // machine's namespace through shared propagation.
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return fail(error, systemError("mount --make-rprivate /"));
    privateMounts = true;
    return true;
}

bool TestCertificate::create(QString *error)
{
    if (m_created)
        return true;
    if (!m_dir.isValid())
        return fail(error, QStringLiteral("no temporary folder: ") + m_dir.errorString());
    QString cert;
    QString key;
    QString reason;
    if (!makeSelfSignedCertificate(m_dir.path(), &cert, &key, &reason))
        return fail(error, reason);
    m_created = true;
    return true;
}

bool TestCertificate::trustInEveryRequest(QString *error)
{
    if (m_trusted)
        return true;
    if (!m_created && !create(error))
        return false;
    if (!privateMounts)
        return fail(error, QStringLiteral("this process has no mount namespace of its own (run as root)"));
    const QString platform = platformBundle();
    QFile platformFile(platform);
    if (platform.isEmpty() || !platformFile.open(QIODevice::ReadOnly))
        return fail(error, QStringLiteral("libcurl names no readable CA bundle (%1)").arg(platform));
    QFile cert(certPath());
    if (!cert.open(QIODevice::ReadOnly))
        return fail(error, cert.errorString());
    // The platform's certificates stay: a real request parses all of them.
    const QString bundlePath = m_dir.filePath(QStringLiteral("bundle.pem"));
    QFile bundle(bundlePath);
    // The added newline keeps the certificate's first line apart from a bundle that ends without
    // one. Flushing brings out write errors that buffering would hide until after the mount.
    if (!bundle.open(QIODevice::WriteOnly)
        || bundle.write(platformFile.readAll() + '\n' + cert.readAll()) < 0 || !bundle.flush())
        return fail(error, bundle.errorString());
    bundle.close();
    if (mount(QFile::encodeName(bundlePath).constData(), QFile::encodeName(platform).constData(),
              nullptr, MS_BIND, nullptr) != 0)
        return fail(error, systemError("mount --bind"));
    m_trusted = true;
    return true;
}
