// Arbitrary bytes as the POS's input file, read the way the input-file channel reads
// it: taken whole (or not at all) under its lock, loaded as a bill with attributes (a
// DEAS export converted first, as the first byte says), then ended: deleted, or kept
// under its ".err" name. Only the system's errors may come out (the DEAS reader's own
// for an export it cannot convert), and the file never outlives its end.
#include "JumpClock.h"

#include "ekasa/Bill.h"
#include "foundation/FmException.h"
#include "intake/BillLimits.h"
#include "intake/DeasBillLoader.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

const std::string& folder() {
    static const std::string path = [] {
        char name[] = "/tmp/fuzz_input_file.XXXXXX";
        const char* made = ::mkdtemp(name);
        if (!made) std::abort();
        return std::string(made);
    }();
    return path;
}

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const bool deas = (data[0] & 1) != 0;
    const bool toError = (data[0] & 2) != 0;
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string path = folder() + "/bill.txt";
    const std::string errPath = folder() + "/bill.err";
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        if (std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
        std::fclose(f);
    } else {
        std::abort();
    }
    fuzzing::JumpClock clock;
    {
        std::unique_ptr<FileBillLoader> loader =
            deas ? std::make_unique<DeasBillLoader>(path, std::chrono::milliseconds(0), clock,
                                                    [] { return Deas::VatRates{23, 19, 5}; })
                 : std::make_unique<FileBillLoader>(path, std::chrono::milliseconds(0), clock);
        // Taken whole when it can be a bill, else not at all.
        const bool bill = bytes.size() > 1 && bytes.size() <= orvik::zk7300::dal::kMaxBillBytes;
        if (loader->hasText() != bill) std::abort();
        if (bill && loader->rawText() != bytes) std::abort();
        try {
            EKasa::EscScanSettings settings;
            settings.clock = &clock;
            if (loader->hasText()) loader->load(true, settings);
        } catch (const FmException&) {
        } catch (const Deas::Error&) {
            if (!deas) std::abort();
        }
        loader->setRenameToError(toError);
        loader->finish(false, true);
        if (bill && exists(path)) std::abort();
        if (bill && toError != exists(errPath)) std::abort();
    }
    ::unlink(path.c_str());
    ::unlink(errPath.c_str());
    return 0;
}
