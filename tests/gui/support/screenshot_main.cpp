// Renders the main window, as it looks against a demo site on a screen of the given size (1280x1200
// unless given), into a PNG and prints its path.

#include "gui/main_window.hpp"
#include "gui/startup.hpp"
#include "gui/support/offscreen_screen.hpp"
#include "gui/support/sandbox.hpp"

#include <QApplication>
#include <QPixmap>
#include <QWidget>
#include <cstdio>
#include <filesystem>

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s OUTPUT.png [WIDTHxHEIGHT]\n", argv[0]);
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
    sandbox.write_zvc({{"https://" + host, host, "demo", "demo-key"}}, "https://" + host);

    zv::test::Sandbox::write_file(sandbox.work() / "uploader_config.json",
                                  R"({"environment": "https://demo.zorvane.local"})");
    zv::gui::MainWindow main_window;
    QWidget* window = zv::gui::open_main_window(main_window);
    QApplication::processEvents();
    if (!window->grab().save(QString::fromStdString(output.string()), "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", output.string().c_str());
        return 1;
    }
    std::printf("%s\n", output.string().c_str());
    return 0;
}
