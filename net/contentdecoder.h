#pragma once

#include <QByteArray>

#include <cstddef>
#include <functional>
#include <memory>

// Undoes the Content-Encoding of a reply body as its bytes arrive. libcurl
// could do it, but it takes a gzip or deflate stream that stops early for a
// whole one; here the end of the compressed data is checked, so that a cut
// reply is a failed transfer and never a shorter answer.
class ContentDecoder
{
public:
    enum class Result {
        Ok,
        Damaged, // not valid compressed data, or bytes after its end
        Refused  // the sink refused a decoded piece
    };
    // Gets each decoded piece in order; returning false stops the decoding.
    using Sink = std::function<bool(const char *data, std::size_t size)>;

    // From the value of the Content-Encoding header (empty when there is
    // none): "identity" or nothing passes the bytes on as they are; gzip,
    // x-gzip and deflate (with or without the zlib wrapping) are undone.
    // Anything else, stacked codings included, is not supported.
    explicit ContentDecoder(const QByteArray &contentEncoding);
    ~ContentDecoder();
    ContentDecoder(const ContentDecoder &) = delete;
    ContentDecoder &operator=(const ContentDecoder &) = delete;

    bool supported() const { return m_kind != Kind::Unsupported; }

    Result feed(const char *data, std::size_t size, const Sink &sink);

    // True when the body can be taken as whole: no compressed byte came, or
    // every compressed stream that began also ended with its checksum.
    bool complete() const;

private:
    enum class Kind { Identity, Gzip, Deflate, Unsupported };
    struct Stream;

    Result inflateFrom(const char *data, std::size_t size, const Sink &sink);

    Kind m_kind = Kind::Identity;
    std::unique_ptr<Stream> m_stream;
    // The first bytes of a deflate body, kept until its wrapping is known.
    QByteArray m_deflateStart;
    bool m_sawData = false;
};
