#include "contentdecoder.h"

#include <QList>

#include <zlib.h>

namespace {

// Decoded bytes handed to the sink at a time: a gzip bomb is refused after
// one piece past the cap, not after a whole burst of it.
constexpr std::size_t kOutputChunk = 16 * 1024;

// The two bytes of a zlib header: deflate method, a window up to 32 KiB, and
// the check bits (RFC 1950). Servers send "deflate" both with and without it.
bool isZlibHeader(unsigned char first, unsigned char second)
{
    return (first & 0x0F) == Z_DEFLATED && (first >> 4) <= 7 && ((first << 8) | second) % 31 == 0;
}

} // namespace

struct ContentDecoder::Stream
{
    z_stream z{};
    bool ended = false; // the current stream reached its end and checksum
    unsigned char out[kOutputChunk];

    explicit Stream(int windowBits) { inflateInit2(&z, windowBits); }
    ~Stream() { inflateEnd(&z); }
};

ContentDecoder::ContentDecoder(const QByteArray &contentEncoding)
{
    QList<QByteArray> codings;
    for (const QByteArray &part : contentEncoding.split(',')) {
        const QByteArray name = part.trimmed().toLower();
        if (!name.isEmpty() && name != "identity")
            codings.append(name);
    }
    if (codings.isEmpty())
        m_kind = Kind::Identity;
    else if (codings.size() > 1)
        m_kind = Kind::Unsupported;
    else if (codings.first() == "gzip" || codings.first() == "x-gzip")
        m_kind = Kind::Gzip;
    else if (codings.first() == "deflate")
        m_kind = Kind::Deflate;
    else
        m_kind = Kind::Unsupported;
}

ContentDecoder::~ContentDecoder() = default;

ContentDecoder::Result ContentDecoder::feed(const char *data, std::size_t size, const Sink &sink)
{
    if (size == 0)
        return Result::Ok;
    m_sawData = true;
    switch (m_kind) {
    case Kind::Identity:
        return sink(data, size) ? Result::Ok : Result::Refused;
    case Kind::Unsupported:
        return Result::Damaged;
    case Kind::Gzip:
        if (!m_stream)
            m_stream = std::make_unique<Stream>(16 + MAX_WBITS);
        return inflateFrom(data, size, sink);
    case Kind::Deflate:
        break;
    }
    if (m_stream)
        return inflateFrom(data, size, sink);
    // Two bytes tell whether the zlib wrapping is there.
    m_deflateStart.append(data, int(size));
    if (m_deflateStart.size() < 2)
        return Result::Ok;
    const bool wrapped = isZlibHeader(uchar(m_deflateStart.at(0)), uchar(m_deflateStart.at(1)));
    m_stream = std::make_unique<Stream>(wrapped ? MAX_WBITS : -MAX_WBITS);
    const QByteArray start = m_deflateStart;
    m_deflateStart.clear();
    return inflateFrom(start.constData(), std::size_t(start.size()), sink);
}

ContentDecoder::Result ContentDecoder::inflateFrom(const char *data, std::size_t size,
                                                   const Sink &sink)
{
    z_stream &z = m_stream->z;
    if (!z.state)
        return Result::Damaged; // zlib could not set itself up
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
    z.avail_in = uInt(size);
    while (z.avail_in > 0 || z.avail_out == 0) {
        if (m_stream->ended) {
            // Another gzip member may follow, as gzip itself allows; any
            // other byte after the end is not part of the reply.
            if (m_kind != Kind::Gzip || inflateReset(&z) != Z_OK)
                return Result::Damaged;
            m_stream->ended = false;
        }
        z.next_out = m_stream->out;
        z.avail_out = uInt(kOutputChunk);
        const int rc = inflate(&z, Z_NO_FLUSH);
        const std::size_t produced = kOutputChunk - z.avail_out;
        if (produced > 0 && !sink(reinterpret_cast<const char *>(m_stream->out), produced))
            return Result::Refused;
        if (rc == Z_STREAM_END) {
            m_stream->ended = true;
            z.avail_out = 1; // nothing more is pending from this stream
            continue;
        }
        if (rc == Z_BUF_ERROR)
            break; // needs more input than this piece holds
        if (rc != Z_OK)
            return Result::Damaged;
    }
    return Result::Ok;
}

bool ContentDecoder::complete() const
{
    if (!m_sawData || m_kind == Kind::Identity)
        return true;
    return m_stream && m_stream->ended;
}
