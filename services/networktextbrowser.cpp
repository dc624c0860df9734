#include "networktextbrowser.h"

#include <QBuffer>
#include <QMovie>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPixmap>
#include <QTextDocument>

NetworkTextBrowser::NetworkTextBrowser(QWidget *parent)
    : QTextBrowser(parent), manager(new QNetworkAccessManager(this))
{
}

NetworkTextBrowser::~NetworkTextBrowser()
{
    // Running replies die with the manager after this body; none of them may
    // reach a browser that is already half gone.
    const auto replies = manager->findChildren<QNetworkReply *>();
    for (QNetworkReply *reply : replies)
        reply->disconnect(this);
}

QVariant NetworkTextBrowser::loadResource(int type, const QUrl &name)
{
    if (type == QTextDocument::ImageResource && name.isValid() && !requested.contains(name)) {
        requested.insert(name);
        QNetworkReply *reply = manager->get(QNetworkRequest(name));
        // The browser as context: the handler is dropped if the browser goes first.
        connect(reply, &QNetworkReply::finished, this,
                [this, reply, name] { imageDownloaded(reply, name); });
        // Missing for now; the handler puts the picture in later.
        return QVariant();
    }
    return QTextBrowser::loadResource(type, name);
}

void NetworkTextBrowser::imageDownloaded(QNetworkReply *reply, const QUrl &url)
{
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
    // Setting the content again makes the layout take the picture's size.
    setHtml(toHtml());
}
