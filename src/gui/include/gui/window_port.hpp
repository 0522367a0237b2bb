#pragma once

// The window's side of the port through which the operations reach it.

#include "core/window_port.hpp"

namespace zv::gui {

class MainWindow;

// The port onto a main window: form values, dialogs and status widgets through run_on_ui, the
// window's flags and its settings. Lives as long as the window object.
class GuiWindowPort final : public core::WindowPort {
  public:
    explicit GuiWindowPort(MainWindow& window) : window_(window) {}

    std::string field(core::Field which) override;
    bool option(core::Option which) override;
    void show_box(core::BoxKind kind, const std::string& title, const std::string& text) override;
    bool ask_yes_no(const std::string& title, const std::string& text) override;
    void set_status_text(const std::string& text) override;
    void set_status_value(double value) override;
    void set_selected_text(const std::string& text) override;
    void animate_status(const std::string& prefix) override;
    void set_fraction_done(std::optional<double> fraction) override;
    void show_waiting(bool waiting) override;
    std::atomic<bool>& uploading_flag() override;
    std::atomic<bool>& cancel_flag() override;
    core::Settings& settings() override;

  private:
    MainWindow& window_;
};

} // namespace zv::gui
