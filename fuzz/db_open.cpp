// Arbitrary bytes as sales.db: the opening must come through (logging what it
// cannot do), and every later operation either works or raises the system's
// FmException. Inputs beginning with 'P' patch a valid database instead, so the
// fuzzer also reaches files that are nearly right.
#include "FuzzSupport.h"

#include "db/ReceiptDatabase.h"
#include "foundation/Clock.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

const std::filesystem::path& dbFile() {
    static const std::filesystem::path p = fuzzing::workDir("fuzz_db_open") / "sales.db";
    return p;
}

void removeFiles() { fuzzing::removeDatabaseFiles(dbFile()); }

// A valid current database with one receipt, checkpointed into the main file.
const std::string& baseImage() {
    static const std::string image = [] {
        removeFiles();
        {
            ReceiptDatabase db(dbFile().string());
            ReceiptRecord r;
            r.uniqueNumber = "2501010001";
            ReceiptItemRow it;
            std::memcpy(it.escSeq, "4AON", 4);
            it.amount = 1;
            r.items.push_back(it);
            r.tenders.push_back({1, 1.0f});
            db.insertReceipt("C", false, r, 23, 19, 5, 0, 0, 0, "");
            db.withConnection([](SQLite3Database& c) { c.exec("PRAGMA wal_checkpoint(TRUNCATE)"); });
        }
        std::string bytes = fuzzing::readFile(dbFile());
        removeFiles();
        return bytes;
    }();
    return image;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes;
    if (size > 0 && data[0] == 'P') {
        // Patch records: 2-byte offset (big-endian, scaled over the image) and one byte.
        bytes = baseImage();
        for (size_t i = 1; i + 3 <= size && !bytes.empty(); i += 3) {
            size_t offset = ((static_cast<size_t>(data[i]) << 8) | data[i + 1]) * bytes.size() / 65536;
            bytes[offset] = static_cast<char>(data[i + 2]);
        }
    } else {
        bytes.assign(reinterpret_cast<const char*>(data), size);
    }
    removeFiles();
    {
        std::ofstream out(dbFile(), std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    {
        ReceiptDatabase::Options o;
        o.busyTimeoutMs = 0;
        static const ManualClock clock{std::chrono::system_clock::from_time_t(1709841909)};
        o.clock = &clock;
        ReceiptDatabase db(dbFile().string(), o);
        try {
            (void)db.hasOpenReceipts();
        } catch (const FmException&) {
        }
        try {
            db.updateRegistration("2501010001", "U");
        } catch (const FmException&) {
        }
        try {
            ReceiptRecord r;
            r.uniqueNumber = "2501010002";
            ReceiptItemRow it;
            std::memcpy(it.escSeq, "1NNN", 4);
            r.items.push_back(it);
            r.tenders.push_back({2, 3.5f});
            db.insertReceipt(nullptr, true, r, 23, 19, 5, 0, 0, 0, "TX");
        } catch (const FmException&) {
        }
    }
    removeFiles();
    return 0;
}
