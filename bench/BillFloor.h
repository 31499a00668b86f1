#pragma once
// The floor of one bill's own time: the work no receipt can avoid. Two RSA-2048
// signatures (the request's PKP and its XML signature), the write-ahead of the
// exchange before it is sent and of its answer once it came (each one data sync into a
// file whose blocks are already on disk: the least a durable write costs), and one
// durable SQLite commit (WAL, synchronous=FULL) of a small receipt row. Shared by the
// floor benchmark and the bill-latency run, which sets its figures against it.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>

namespace billfloor {

namespace fs = std::filesystem;

inline EVP_PKEY* signingKey() {
    static EVP_PKEY* key = [] {
        EVP_PKEY* k = EVP_RSA_gen(2048);
        if (!k) throw std::runtime_error("RSA key generation failed");
        return k;
    }();
    return key;
}

inline void sign(const std::string& text) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned char signature[256];
    size_t length = sizeof signature;
    if (EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, signingKey()) != 1 ||
        EVP_DigestSign(ctx, signature, &length, reinterpret_cast<const unsigned char*>(text.data()), text.size()) != 1)
        throw std::runtime_error("signature failed");
    EVP_MD_CTX_free(ctx);
    benchmark::DoNotOptimize(signature);
}

// A receipt table on a WAL file with full sync and a write-ahead file beside it, removed
// when the program ends.
class Database {
public:
    Database() {
        path_ = fs::temp_directory_path() / ("orvik_bench_floor_" + std::to_string(::getpid()));
        fs::create_directories(path_);
        if (sqlite3_open((path_ / "floor.db").c_str(), &db_) != SQLITE_OK) throw std::runtime_error("open failed");
        exec("PRAGMA journal_mode=WAL");
        exec("PRAGMA synchronous=FULL");
        exec("CREATE TABLE IF NOT EXISTS Receipt (id INTEGER PRIMARY KEY, uid TEXT, uniqueNumber TEXT, amount REAL)");
        if (sqlite3_prepare_v2(db_, "INSERT INTO Receipt (uid, uniqueNumber, amount) VALUES (?, ?, ?)", -1, &insert_,
                               nullptr) != SQLITE_OK)
            throw std::runtime_error("prepare failed");
    }
    ~Database() {
        if (aheadFd_ >= 0) ::close(aheadFd_);
        sqlite3_finalize(insert_);
        sqlite3_close(db_);
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    // The exchange and then its answer, each written and synced where the other
    // receipt's were (a file made once, its blocks on disk).
    void writeAhead() {
        keepExchange();
        joinAnswer();
    }
    void keepExchange() { aheadWrite(std::string(4096, 'x'), 0); }
    void joinAnswer() { aheadWrite(std::string(6144, 'y'), 4096); }
    void aheadWrite(const std::string& bytes, off_t at) {
        if (aheadFd_ < 0) {
            aheadFd_ = ::open((path_ / "ahead").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            const std::string zeros(32 << 10, '\0');
            if (aheadFd_ < 0 || ::pwrite(aheadFd_, zeros.data(), zeros.size(), 0) != static_cast<ssize_t>(zeros.size()) ||
                ::fsync(aheadFd_) != 0)
                throw std::runtime_error("write-ahead file failed");
        }
        if (::pwrite(aheadFd_, bytes.data(), bytes.size(), at) != static_cast<ssize_t>(bytes.size()) ||
            ::fdatasync(aheadFd_) != 0)
            throw std::runtime_error("write-ahead failed");
    }
    void commitOne(long n) {
        exec("BEGIN");
        const std::string number = std::to_string(n);
        sqlite3_bind_text(insert_, 1, "O-TEST", -1, SQLITE_STATIC);
        sqlite3_bind_text(insert_, 2, number.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_double(insert_, 3, 12.5);
        if (sqlite3_step(insert_) != SQLITE_DONE) throw std::runtime_error("insert failed");
        sqlite3_reset(insert_);
        exec("COMMIT");
    }

private:
    void exec(const char* sql) {
        if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) throw std::runtime_error(sql);
    }
    fs::path path_;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* insert_ = nullptr;
    int aheadFd_ = -1;
};

inline Database& database() {
    static Database db;
    return db;
}

inline const std::string kSigned(600, 'x');  // about the size of a PKP input and a SignedInfo

// One bill's floor: both signatures, the write-ahead and the commit.
inline void oneBill(long n) {
    sign(kSigned);
    sign(kSigned);
    database().writeAhead();
    database().commitOne(n);
}

// The same as a bill does it, in microseconds: each durable write comes after `idle`
// without disk work (in a bill, the wait on the service or the CHDU), which is not
// counted. On some disks a sync after a pause costs several times one right after
// another; timed back to back, the floor would leave that out.
inline double oneBillAfterPauses(long n, std::chrono::milliseconds idle) {
    using Steady = std::chrono::steady_clock;
    auto timed = [](auto&& work) {
        const auto t0 = Steady::now();
        work();
        return std::chrono::duration<double, std::micro>(Steady::now() - t0).count();
    };
    double us = timed([] {
        sign(kSigned);
        sign(kSigned);
    });
    std::this_thread::sleep_for(idle);
    us += timed([] { database().keepExchange(); });
    std::this_thread::sleep_for(idle);
    us += timed([] { database().joinAnswer(); });
    std::this_thread::sleep_for(idle);
    us += timed([&] { database().commitOne(n); });
    return us;
}

}  // namespace billfloor
