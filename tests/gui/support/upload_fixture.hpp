#pragma once

// The real window over a sandboxed site that accepts the key in the settings, with helpers to run
// an upload on a worker as the program does and to look at what reached the stand-in.

#include "gui/main_window.hpp"
#include "gui/support/window_fixture.hpp"
#include "platform/folders.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace zv::test {

// Stand-in processes of this sandbox that still run.
inline std::vector<long> standin_processes(const Sandbox& sandbox) {
    std::vector<long> pids;
    for (const StandinCall& call : sandbox.standin_calls()) {
        if (call.pid != 0 && process_runs(call.pid)) {
            pids.push_back(call.pid);
        }
    }
    return pids;
}

class UploadFixture : public WindowFixture {
  protected:
    static constexpr const char* HOST = "demo.zorvane.test";
    static constexpr const char* ENV_NAME = "https://demo.zorvane.test";
    static constexpr const char* KEY = "zv-test-key-5c1e";

    void SetUp() override {
        site_ = sandbox.create_site(HOST, {KEY});
        // The folder that the connection check at start-up lists.
        std::filesystem::create_directories(site_ / "System" / "CloudHosting");
        sandbox.write_zvc({{ENV_NAME, HOST, "tester", KEY}}, ENV_NAME);
        write_settings(std::string(R"({"api_key": "  )") + KEY + R"(  ", "host": "  demo.zorvane.test ", )" +
                       R"("remote_path": " Files/Uploads ", "environment": ")" + ENV_NAME + R"("})");
        open_window();
    }

    // The site's file area.
    const std::filesystem::path& site() const { return site_; }

    // A local folder of the test, outside home and the temporary folder.
    std::filesystem::path local(const std::string& rel) const { return sandbox.root() / "local" / rel; }

    // Runs body on a worker thread, as the window does, and waits for it to end with the status
    // animation held, so that the texts the worker wrote last are still there.
    template <class F> void run_worker(F body, int timeout_ms = WAIT_MS) {
        core::start_worker("test upload", std::move(body));
        ASSERT_TRUE(wait_for_workers_without_ticks(timeout_ms)) << "the upload did not end";
    }

    // The upload and import calls that reached the stand-in, in order.
    std::vector<StandinCall> upload_calls() const {
        std::vector<StandinCall> out;
        for (const StandinCall& call : sandbox.standin_calls()) {
            if (call.argv.size() > 1 && call.argv[0] == "files" &&
                (call.argv[1] == "-ir" || call.argv[1] == "-oir" ||
                 std::find(call.argv.begin(), call.argv.end(), "--import") != call.argv.end())) {
                out.push_back(call);
            }
        }
        return out;
    }

    // Walked through the program's own listing, which also reaches paths past MAX_PATH on Windows.
    static void add_files_below(const std::filesystem::path& folder, const std::string& relative,
                                std::map<std::string, std::string>& out) {
        std::error_code ec;
        for (const platform::FolderEntry& entry : platform::list_folder(folder, ec)) {
            const std::string name = relative + entry.name.generic_string();
            if (entry.kind == platform::FolderEntry::Kind::folder) {
                add_files_below(folder / entry.name, name + "/", out);
            } else if (std::filesystem::is_regular_file(folder / entry.name)) {
                out[name] = Sandbox::read_file(folder / entry.name);
            }
        }
        if (ec) {
            throw std::filesystem::filesystem_error("cannot list", folder, ec);
        }
    }

    // Relative path -> content of every file below folder.
    static std::map<std::string, std::string> files_below(const std::filesystem::path& folder) {
        std::map<std::string, std::string> out;
        if (!std::filesystem::exists(folder)) {
            return out;
        }
        add_files_below(platform::walkable_path(folder), "", out);
        return out;
    }

    // Staging folders left in the temporary folder.
    std::vector<std::filesystem::path> staging_folders() const {
        std::vector<std::filesystem::path> out;
        for (const auto& entry : std::filesystem::directory_iterator(sandbox.tmp())) {
            if (entry.path().filename().string().rfind("zv_tmp_batch_", 0) == 0) {
                out.push_back(entry.path());
            }
        }
        return out;
    }

    // Runs the event loop without timers until no worker runs, so that the status animation
    // cannot overwrite what the worker wrote last.
    static bool wait_for_workers_without_ticks(int timeout_ms = WAIT_MS) {
        QElapsedTimer clock;
        clock.start();
        while (core::running_workers() != 0) {
            if (clock.elapsed() > timeout_ms) {
                return false;
            }
            QCoreApplication::sendPostedEvents();
            QThread::msleep(5);
        }
        return true;
    }

    QString status_text() const { return main_window.status_label()->text(); }
    int status_bar() const { return main_window.status_progress()->value(); }

  private:
    std::filesystem::path site_;
};

} // namespace zv::test
