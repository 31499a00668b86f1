#include "intake/Streams.h"

#include "config/Configuration.h"
#include "foundation/Clock.h"
#include "foundation/Files.h"
#include "foundation/Log.h"

#include <cstdio>

namespace orvik::zk7300::dal {

namespace {

constexpr auto kBinTrunc = std::ios::binary | std::ios::out | std::ios::trunc;
constexpr auto kBinAppend = std::ios::binary | std::ios::out | std::ios::app;

std::string quoted(const std::string& before, const std::string& path, const std::string& after) {
    return before + path + after;
}

}  // namespace

Streams::Error::Error(const std::string& message) : FmException(-1104, message) {}
Streams::Error::~Error() = default;

Clock& Streams::clock() const { return clock_ ? *clock_ : ClockLocator::get(); }

std::string Streams::reduceDoubleSlash(std::string path) {
    size_t at = path.find("//");
    if (at != std::string::npos && at != 0) path.erase(at, 1);
    return path;
}

std::ofstream Streams::openInfo(const std::string& name, int16_t code, const std::string& what,
                                std::chrono::milliseconds pause) const {
    const std::string path = reduceDoubleSlash(ConfigLocator::get()->paths.infoPath + "/" + name);
    std::ofstream out(path, kBinTrunc);
    // A client that holds the file gets a few seconds to let go.
    for (int retry = 0; !out && retry < 50; ++retry) {
        out.clear();
        out.open(path, kBinTrunc);
        if (!out) clock().sleepFor(pause);
    }
    if (!out) throw FmException(code, what + path + "' is not accessible");
    return out;
}

std::ofstream Streams::infoFullStream() const {
    return openInfo("info.txt", -1105, "Error:infoFullStream() - Info file: '", std::chrono::milliseconds{100});
}

std::ofstream Streams::infoStream() const {
    return openInfo("info.txt", -1106, "Error:infoStream() - Info file: '", std::chrono::milliseconds{100});
}

std::ofstream Streams::infoJsonStream() const {
    return openInfo("info.json", -1106, "Error:infoJsonStream() - file: '", std::chrono::milliseconds{50});
}

std::ofstream Streams::chduJsonStream() const {
    return openInfo("chduInfo.json", -1106, "Error:chduJsonStream() - chdu JSON file: '",
                    std::chrono::milliseconds{50});
}

std::ofstream Streams::fmStsStream() const {
    const std::string path = ConfigLocator::get()->paths.infoPath + "/Fm_sts.bin";
    std::ofstream out(path, kBinTrunc);
    if (!out) throw FmException(-1108, quoted("FmSts file: '", path, "' is not accessible"));
    return out;
}

std::ofstream Streams::errorStream() const {
    const std::string path = ConfigLocator::get()->paths.infoPath + "/fmerr.bin";
    std::ofstream out(path, kBinTrunc);
    if (!out) {
        out.clear();
        out.open(applicationDirectory() + "/fmerr.bin", kBinAppend);
    }
    if (!out) throw FmException(-1109, quoted("Error file: '", path, "' is not accessible"));
    return out;
}

namespace {
std::ofstream openDebug(const std::string& name) {
    const std::string path = ConfigLocator::get()->paths.debugPath + "/" + name;
    std::ofstream out(path, kBinAppend);
    if (!out) throw FmException(-1107, "Debug file: '" + path + "' is not accessible");
    out << "\r\n";
    return out;
}
}  // namespace

std::ofstream Streams::debugStream() const { return openDebug("debug.txt"); }

std::ofstream Streams::debugMsgStream() const { return openDebug("debug_msg.txt"); }

std::ofstream Streams::outputStream() const {
    const std::string path = ConfigLocator::get()->paths.outPath;
    std::ofstream out(path, kBinAppend);
    if (!out) LogLocator::get()->log(-1104, "Journal file: '" + path + "' is not accessible");
    return out;
}

void Streams::checkDirectories() const {
    auto config = ConfigLocator::get();
    for (const std::string* setting :
         {&config->paths.outPath, &config->paths.infoPath, &config->paths.debugPath, &config->paths.inputPath}) {
        std::string folder = *setting;
        if (!isDirectory(folder)) {
            size_t slash = folder.rfind('/');
            if (slash != std::string::npos) folder.erase(slash);
        }
        if (!isDirectory(folder)) throw Error("Directory '" + folder + "' does not exists");
        const std::string probe = folder + "/actst.tstfm";
        {
            std::ofstream out(probe, std::ios::out | std::ios::trunc);
            if (!out) throw Error("Access to directory:" + folder + " not granted");
        }
        clock().sleepFor(std::chrono::milliseconds{25});
        if (std::remove(probe.c_str()) != 0) throw Error("Access to directory:" + folder + " not granted");
    }
}

}  // namespace orvik::zk7300::dal
