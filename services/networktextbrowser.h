#pragma once

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QTextBrowser>
#include <QUrl>

class QMovie;
class QNetworkAccessManager;
class QNetworkReply;
class QTextDocument;

// A text browser whose HTML may name images by network URL. Each image URL is
// downloaded once per document content (redirects are followed unless they
// lead from https to http); the picture then goes into the document's
// resource cache and the document is laid out again. GIFs are animated.
//
// A failed download leaves the image missing until the content is replaced:
// new content from outside (setHtml, setPlainText, clear, setSource, another
// document) may ask for every URL again, while a download still running is
// never started twice.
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
    void watchDocument();
    void documentChanged(int from, int charsRemoved, int charsAdded);
    void contentReplaced();

    QNetworkAccessManager *manager;
    // URLs asked for since the content was last replaced, running or done.
    QSet<QUrl> requested;
    // URLs whose download is still running.
    QSet<QUrl> downloading;
    // Running animations; they outlive content changes and keep feeding
    // their frames to whatever document the browser shows.
    QHash<QUrl, QMovie *> movies;
    // The document whose changes are watched; setDocument swaps it.
    QPointer<QTextDocument> watched;
    // Set while the browser lays its own content out again.
    bool relaying = false;
};
