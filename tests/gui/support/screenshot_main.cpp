// Renders the main window, as it looks against a demo site on a screen of the given size (1280x1200
// unless given), into a PNG and prints its path. With "browser" after the size, the picture is of the
// remote browser open over the window instead, one of its rows marked.

#include "gui/main_window.hpp"
#include "gui/remote_browser.hpp"
#include "gui/startup.hpp"
#include "gui/support/offscreen_screen.hpp"
#include "gui/support/sandbox.hpp"

#include <QApplication>
#include <QDialog>
#include <QListWidget>
#include <QPixmap>
#include <QTest>
#include <QWidget>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    const bool browser = argc == 4 && std::string(argv[3]) == "browser";
    if (argc < 2 || argc > 4 || (argc == 4 && !browser)) {
        std::fprintf(stderr, "usage: %s OUTPUT.png [WIDTHxHEIGHT [browser]]\n", argv[0]);
        return 2;
    }
    const std::filesystem::path output = std::filesystem::absolute(argv[1]);
    zv::test::use_offscreen_screen(QString::fromLocal8Bit(argc == 3 ? argv[2] : "1280x1200"));
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    zv::test::Sandbox sandbox;
    const std::string host = "demo.zorvane.local";
    const std::filesystem::path files = sandbox.create_site(host, {"demo-key"});
    std::filesystem::create_directories(files / "System" / "CloudHosting");
    for (const char* folder : {"Templates/Designs", "Images", "Logs"}) {
        std::filesystem::create_directories(files / folder);
    }
    zv::test::Sandbox::write_file(files / "robots.txt", "User-agent: *\n");
    sandbox.write_zvc({{"https://" + host, host, "demo", "demo-key"}}, "https://" + host);

    zv::test::Sandbox::write_file(sandbox.work() / "uploader_config.json",
                                  R"({"environment": "https://demo.zorvane.local"})");
    zv::gui::MainWindow main_window;
    QWidget* window = zv::gui::open_main_window(main_window);
    QApplication::processEvents();
    QWidget* shown = window;
    if (browser) {
        shown = zv::gui::browse_remote_folders_multi(
            main_window, [](const std::vector<zv::core::RemoteItem>&) {}, zv::gui::BrowserMode::download);
        auto* list = shown->findChild<QListWidget*>(QStringLiteral("remote_list"));
        // A press on the second row marks it, as the user's click does.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(1)).center());
        QApplication::processEvents();
    }
    if (!shown->grab().save(QString::fromStdString(output.string()), "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", output.string().c_str());
        return 1;
    }
    std::printf("%s\n", output.string().c_str());
    return 0;
}
