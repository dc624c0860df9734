#include "networktextbrowser.h"

#include <QBuffer>
#include <QMovie>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPixmap>
#include <QScopedValueRollback>
#include <QTextDocument>

NetworkTextBrowser::NetworkTextBrowser(QWidget *parent)
    : QTextBrowser(parent), manager(new QNetworkAccessManager(this))
{
    // Qt 5 hands redirects back as they are unless told to follow them, and
    // a redirect answer is no picture.
    manager->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    watchDocument();
}

NetworkTextBrowser::~NetworkTextBrowser()
{
    // Running replies die with the manager after this body; none of them may
    // reach a browser that is already half gone.
    const auto replies = manager->findChildren<QNetworkReply *>();
    for (QNetworkReply *reply : replies)
        reply->disconnect(this);
    // The same for the document and the movies, which the widget base
    // destroys before the browser's own connections are cut.
    if (watched)
        watched->disconnect(this);
    for (QMovie *movie : qAsConst(movies))
        movie->disconnect(this);
}

QVariant NetworkTextBrowser::loadResource(int type, const QUrl &name)
{
    // setDocument cannot be watched; a new document shows up here first.
    if (watched != document()) {
        watchDocument();
        contentReplaced();
    }
    if (type == QTextDocument::ImageResource && name.isValid()) {
        // A running animation serves its current frame; fetching it again
        // would only start a second one.
        if (QMovie *movie = movies.value(name))
            return movie->currentPixmap();
        if (!requested.contains(name)) {
            requested.insert(name);
            downloading.insert(name);
            QNetworkReply *reply = manager->get(QNetworkRequest(name));
            // The browser as context: the handler is dropped if the browser goes first.
            connect(reply, &QNetworkReply::finished, this,
                    [this, reply, name] { imageDownloaded(reply, name); });
            // Missing for now; the handler puts the picture in later.
            return QVariant();
        }
    }
    return QTextBrowser::loadResource(type, name);
}

void NetworkTextBrowser::watchDocument()
{
    if (watched)
        disconnect(watched, &QTextDocument::contentsChange, this,
                   &NetworkTextBrowser::documentChanged);
    watched = document();
    connect(watched, &QTextDocument::contentsChange, this, &NetworkTextBrowser::documentChanged);
}

// setHtml, setPlainText, clear and setSource all start by emptying the
// document; clear also drops its resources, so pictures shown before are
// gone and have to be fetched again.
void NetworkTextBrowser::documentChanged(int, int charsRemoved, int)
{
    if (!relaying && charsRemoved > 0 && document()->isEmpty())
        contentReplaced();
}

void NetworkTextBrowser::contentReplaced()
{
    // Every URL may be asked for again, but one still on its way is not
    // fetched twice: its picture goes into the new content when it arrives.
    requested = downloading;
}

void NetworkTextBrowser::imageDownloaded(QNetworkReply *reply, const QUrl &url)
{
    downloading.remove(url);
    if (reply->error() == QNetworkReply::NoError) {
        const QByteArray bytes = reply->readAll();
        if (bytes.startsWith("GIF87a") || bytes.startsWith("GIF89a")) {
            animate(bytes, url);
        } else {
            QPixmap picture;
            if (picture.loadFromData(bytes))
                showPicture(url, picture);
        }
    }
    reply->deleteLater();
}

void NetworkTextBrowser::animate(const QByteArray &bytes, const QUrl &url)
{
    auto *movie = new QMovie(this);
    delete movies.value(url);
    movies.insert(url, movie);
    // A child of the movie, so it outlives the movie's reader.
    auto *buffer = new QBuffer(movie);
    buffer->setData(bytes);
    buffer->open(QIODevice::ReadOnly);
    // No format given: the movie detects it from the data.
    movie->setDevice(buffer);
    // Looping animations are then not decoded again.
    movie->setCacheMode(QMovie::CacheAll);
    movie->setSpeed(100);
    connect(movie, &QMovie::frameChanged, this,
            [this, movie, url] { showPicture(url, movie->currentPixmap()); });
    movie->start();
}

void NetworkTextBrowser::showPicture(const QUrl &url, const QPixmap &picture)
{
    document()->addResource(QTextDocument::ImageResource, url, picture);
    // Setting the content again makes the layout take the picture's size. It
    // is the same content, so failed images are not asked for again.
    const QScopedValueRollback<bool> same(relaying, true);
    setHtml(toHtml());
}
