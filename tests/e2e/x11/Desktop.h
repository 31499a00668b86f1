#pragma once
// A real X display for the windowed program's tests: Xvfb with a window manager
// (openbox) and a tray host (tint2), input through xdotool and screenshots through
// ImageMagick's import into <build>/artifacts/gui-x11.
#include "E2eFixture.h"

#include <cstdlib>
#include <sstream>

namespace e2e {

inline const std::filesystem::path kArtifacts = std::filesystem::path(ORVIK_BINARY_DIR) / "artifacts" / "gui-x11";

// The tool's path on PATH, or empty.
inline std::string onPath(const std::string& tool) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "");
    for (std::string d; std::getline(dirs, d, ':');) {
        auto candidate = std::filesystem::path(d) / tool;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return {};
}

inline std::string missingTools() {
    std::string missing;
    for (const char* tool : {"Xvfb", "openbox", "tint2", "xdotool", "import"})
        if (onPath(tool).empty()) missing += std::string(missing.empty() ? "" : ", ") + tool;
    return missing;
}

// Xvfb with openbox and tint2; the environment entries that point a program at it.
class Desktop {
public:
    explicit Desktop(const std::filesystem::path& dir) : dir_(dir) {}

    // False with the reason in `failure`. A desktop whose panel cannot come up is made
    // once more from the start, with a fresh Xvfb: what is tested is the program on the
    // display, not the display's start on a machine busy with other servers.
    bool start() {
        if (startOnce()) return true;
        const std::string first = failure + " (display " + display_ + ", Xvfb " +
                                  (xvfb_ && xvfb_->waitExit(0ms) ? "had ended" : "still ran") + ")";
        panel_.reset();
        wm_.reset();
        xvfb_.reset();
        display_.clear();
        if (startOnce()) return true;
        failure = "the first start: " + first + "; the second: " + failure;
        return false;
    }

private:
    bool startOnce() {
        xvfb_ = std::make_unique<Process>(std::vector<std::string>{onPath("Xvfb"), "-displayfd", "1", "-screen", "0",
                                                                   "1024x768x24", "-nolisten", "tcp"},
                                          dir_ / "xvfb.out");
        // -displayfd writes the display number it took as a line of its own, the digits
        // and the line's end in two writes: a line is taken only once it has ended, or
        // ":1" would be read while ":12" is on its way.
        auto end = std::chrono::steady_clock::now() + 30s;
        while (display_.empty() && std::chrono::steady_clock::now() < end) {
            const std::string out = readText(dir_ / "xvfb.out");
            std::istringstream lines(out.substr(0, out.rfind('\n') + 1));
            for (std::string line; std::getline(lines, line);)
                if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) display_ = ":" + line;
            std::this_thread::sleep_for(50ms);
        }
        if (display_.empty()) {
            failure = "Xvfb gave no display: " + readText(dir_ / "xvfb.out");
            return false;
        }
        // No session bus on this display: D-Bus is turned off rather than autolaunched.
        env = {"DISPLAY=" + display_, "QT_QPA_PLATFORM=xcb", "DBUS_SESSION_BUS_ADDRESS=disabled:", kNoWebPages};
        wm_ = std::make_unique<Process>(std::vector<std::string>{onPath("openbox"), "--sm-disable"}, dir_ / "openbox.out",
                                        env);
        panel_ = std::make_unique<Process>(std::vector<std::string>{onPath("tint2")}, dir_ / "tint2.out", env);
        // The panel's window is up once xdotool finds it.
        end = std::chrono::steady_clock::now() + 30s;
        while (run({"xdotool", "search", "--class", "tint2"}).empty() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(100ms);
        if (run({"xdotool", "search", "--class", "tint2"}).empty()) {
            failure = "tint2 did not start: " + readText(dir_ / "tint2.out");
            return false;
        }
        return true;
    }

public:
    // Runs a tool on the display and returns its output (stdout and stderr).
    std::string run(std::vector<std::string> argv, int* status = nullptr) {
        argv[0] = onPath(argv[0]);
        const auto out = dir_ / ("tool" + std::to_string(++runs_) + ".out");
        Process tool(argv, out, env);
        auto exit = tool.waitExit(60s);
        if (status) *status = exit.value_or(-1);
        return exit == 0 ? readText(out) : std::string();
    }

    // The first window id xdotool finds for the arguments, or empty.
    std::string window(const std::vector<std::string>& search) {
        std::vector<std::string> argv{"xdotool", "search"};
        argv.insert(argv.end(), search.begin(), search.end());
        std::istringstream ids(run(argv));
        std::string id;
        std::getline(ids, id);
        return id;
    }

    // Waits for a window that xdotool finds.
    std::string waitWindow(const std::vector<std::string>& search, std::chrono::seconds within) {
        auto end = std::chrono::steady_clock::now() + within;
        for (;;) {
            std::string id = window(search);
            if (!id.empty() || std::chrono::steady_clock::now() > end) return id;
            std::this_thread::sleep_for(100ms);
        }
    }

    // A visible window of the process no larger than an icon (the tray icon), or empty.
    std::string smallWindowOf(pid_t pid) {
        std::istringstream ids(run({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)}));
        for (std::string id; std::getline(ids, id);) {
            std::istringstream shell(run({"xdotool", "getwindowgeometry", "--shell", id}));
            int width = 0, height = 0;
            for (std::string line; std::getline(shell, line);) {
                if (line.rfind("WIDTH=", 0) == 0) width = std::atoi(line.c_str() + 6);
                if (line.rfind("HEIGHT=", 0) == 0) height = std::atoi(line.c_str() + 7);
            }
            if (width > 0 && width <= 64 && height > 0 && height <= 64) return id;
        }
        return {};
    }

    // The whole screen (or one window) as a PNG in the artifacts folder.
    bool screenshot(const std::string& name, const std::string& windowId = "root") {
        // The name may hold a subfolder ("cashiers-day/01-tray").
        const auto file = kArtifacts / (name + ".png");
        std::filesystem::create_directories(file.parent_path());
        // A window mapped or unmapped while the screen is read fails that reading with
        // an X error: the picture is taken again (the screen is what it is a moment later).
        int status = -1;
        for (int attempt = 0; attempt < 3 && status != 0; ++attempt) {
            if (attempt > 0) std::this_thread::sleep_for(300ms);
            run({"import", "-window", windowId, file.string()}, &status);
        }
        return status == 0;
    }

    std::vector<std::string> env;
    std::string failure;

private:
    std::filesystem::path dir_;
    std::string display_;
    std::unique_ptr<Process> xvfb_, wm_, panel_;
    int runs_ = 0;
};

}  // namespace e2e
