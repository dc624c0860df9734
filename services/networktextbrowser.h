#pragma once

#include <QSet>
#include <QTextBrowser>
#include <QUrl>

class QMovie;
class QNetworkAccessManager;
class QNetworkReply;

// A text browser whose HTML may name images by network URL. Each image URL is
// downloaded once; the picture then goes into the document's resource cache
// and the document is laid out again. GIFs are animated. Failed downloads
// leave the image missing and are not retried.
class NetworkTextBrowser : public QTextBrowser
{
    Q_OBJECT

public:
    explicit NetworkTextBrowser(QWidget *parent = nullptr);
    ~NetworkTextBrowser() override;

    QVariant loadResource(int type, const QUrl &name) override;

private:
    void imageDownloaded(QNetworkReply *reply, const QUrl &url);
    void animate(const QByteArray &bytes, const QUrl &url);
    void showPicture(const QUrl &url, const QPixmap &picture);

    QNetworkAccessManager *manager;
    // URLs whose download has been started; never shrinks.
    QSet<QUrl> requested;
};
