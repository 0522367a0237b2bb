#include "gui/support/offscreen_screen.hpp"

#include <QByteArray>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryFile>
#include <stdexcept>

namespace zv::test {

void use_offscreen_screen(const QString& size) {
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (!platform.isEmpty() && platform != "offscreen") {
        return;
    }
    const QStringList sides = size.split(QLatin1Char('x'));
    bool wide = false;
    bool high = false;
    const int width = sides.size() == 2 ? sides[0].toInt(&wide) : 0;
    const int height = sides.size() == 2 ? sides[1].toInt(&high) : 0;
    if (!wide || !high || width <= 0 || height <= 0) {
        throw std::invalid_argument("screen size not WIDTHxHEIGHT: " + size.toStdString());
    }
    const QJsonObject screen{{"name", "Screen"},     {"x", 0},           {"y", 0},
                             {"width", width},       {"height", height}, {"logicalDpi", 96},
                             {"logicalBaseDpi", 96}, {"dpr", 1}};
    // The platform reads the file when the application starts; it goes when the program ends.
#ifdef _WIN32
    // The platform's arguments are separated by colons, so the path may hold no drive: the file is
    // made in the current folder and named relative to it.
    static QTemporaryFile config(QStringLiteral("zv-screen-XXXXXX.json"));
#else
    static QTemporaryFile config;
#endif
    if (!config.open() ||
        config.write(QJsonDocument(QJsonObject{{"screens", QJsonArray{screen}}}).toJson()) < 0 ||
        !config.flush()) {
        throw std::runtime_error("cannot write the offscreen screen configuration");
    }
#ifdef _WIN32
    const QString file = QDir::current().relativeFilePath(config.fileName());
#else
    const QString file = config.fileName();
#endif
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + file.toLocal8Bit());
}

} // namespace zv::test
