#pragma once

#include "fixtureprocess.h"
#include "selfsignedcert.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

// Runs tests/net/http_fixture.py on 127.0.0.1 for the lifetime of the
// object. The script stops by itself when its standard input closes, so a
// crashed test leaves no server behind.
class HttpFixture
{
public:
    // extraArgs are passed to the script, e.g. {"--tls", cert, key}.
    explicit HttpFixture(const QStringList &extraArgs = {});
    ~HttpFixture();
    HttpFixture(const HttpFixture &) = delete;
    HttpFixture &operator=(const HttpFixture &) = delete;

    bool isRunning() const { return m_process.isRunning(); }
    QString errorString() const { return m_process.errorString(); }
    int port() const { return m_process.port(); }

    // "http://127.0.0.1:<port>" + pathAndQuery ("https" with --tls).
    QString url(const QString &pathAndQuery) const;

    // URL of the /reply route: the server answers with this status, these
    // header lines and this body (compressed when coding is gzip/deflate).
    QString replyUrl(const QStringList &headerLines, const QByteArray &body,
                     int status = 200, const QString &coding = QString()) const;

private:
    FixtureProcess m_process;
    QString m_scheme;
};

// Path of the /cut route: body compressed with coding (gzip, deflate or raw
// deflate), its last cut bytes dropped, the byte at flip inverted (0: none;
// negative: from the end), framed completely by frame (length, close or
// chunked).
QString cutPath(const QByteArray &body, const QString &coding, int cut,
                const QString &frame = QStringLiteral("length"), int flip = 0);

// Path of the /short route: Content-Length says declared, and the body
// (compressed with coding unless it is empty) is shorter.
QString shortPath(const QByteArray &body, const QString &coding, int declared);

// A port on 127.0.0.1 that nothing listens on (bound, then released).
int closedLocalPort();

// A listener on 127.0.0.1 that never accepts, its backlog filled by its own
// connections: the kernel drops further handshakes, so a client's connect
// hangs until its own time-out.
class UnacceptingListener
{
public:
    UnacceptingListener();
    ~UnacceptingListener();
    UnacceptingListener(const UnacceptingListener &) = delete;
    UnacceptingListener &operator=(const UnacceptingListener &) = delete;

    int port() const { return m_port; } // 0 when it could not be set up

private:
    int m_listener = -1;
    std::vector<int> m_fillers;
    int m_port = 0;
};

// Peak resident memory of this process (VmHWM) in KiB, -1 when unknown.
qint64 peakResidentKiB();

