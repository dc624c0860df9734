/*
 * Sets up the shared ZKG object, opens the main window and runs the event loop.
 */
#include "zkg.h"
#include "zksoft.h"
#include "ui_zksoft.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    ZKG *hub = ZKG::instance();
    hub->productNumber = 7;

    // High-DPI settings must be in place before the QApplication is constructed.
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);

    auto *app = new QApplication(argc, argv);
    auto *window = new zksoft;
    window->show();
    hub->mainWindow = window;
    window->ui->tb_topmsg->hide();
    hub->noticePanel = window->ui->tb_topmsg;
    hub->adPanel = window->ui->tb_ad;

    const int code = app->exec();
    // Widgets must be destroyed before the QApplication.
    delete window;
    delete app;
    return code;
}
