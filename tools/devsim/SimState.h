#pragma once
// The simulated device's contents and the faults scripted for it; shared between the
// test (through Simulator) and the serving thread, guarded by one mutex.
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace devsim {

struct Faults {
    std::deque<std::string> naks;  // the next frames are refused with these codes
    int silence = 0;               // frames that get no answer at all
    int shortAnswer = 0;           // answers cut to one byte
    int delayMs = 0, delayCount = 0;
    std::string stray;             // bytes sent before the next answer
    int badCrc = 0;                // plain read data with a wrong CRC-16
    int shortData = 0;             // plain read data cut short
    int rejectOpen = 0;            // session opens refused by the store
    int wrongChallenge = 0;        // confirmations the store does not accept
    int oversizedChunk = 0;        // store-to-host texts announcing a too long chunk
    int corruptChunk = -1;         // index of a store-to-host chunk sent with a wrong CRC-32
    bool split = false;            // answers go out one byte at a time
    bool frozen = false;           // the device takes every byte and answers nothing
    // The next frames of one command (two letters, "BT", "XO") refused: count and code.
    std::map<std::string, std::pair<int, std::string>> commandNaks;
    // The next frames of one command held before they are taken: count and milliseconds
    // (a link that stalls, e.g. right before the exchange of a registered receipt).
    std::map<std::string, std::pair<int, int>> commandHolds;
    // Frames of that command let through before its holds begin (a hold of the second
    // frame of an exchange, after the first was stored).
    std::map<std::string, int> holdsAfter;
    // The next frames of one command answered after the printer's request to send the
    // offline receipts (ESC I B NUL CR LF): count. The request then comes where the host
    // awaits the frame's answer.
    std::map<std::string, int> requestsBefore;
};

// One print the CHDU took (BT, BP, BN, BO): command, record id and the print data.
struct Slip {
    std::string command;
    std::string id;  // YYYYMMDDhhmm and the number in six digits
    std::string data;
};

struct ChduModel {
    std::string serial = std::string("\xA0\xA1\xA2\xA3\xB0\xB1\xB2\xB3\xC0\xC1\xC2\xC3\xD0\xD1\xD2\xD3", 16);
    uint64_t capacity = 1048576, freeCapacity = 524288;
    std::string version = "010203", model = "CHDU7300", lastReceipt = "240131000123";
    std::string processorVersion = "uP-1.0";
    std::string lastProcessDate = "20240131";
    std::string lastErrorReceipt = std::string(22, '\0');
    std::string chduId = "CHDU-SIM-0001";
    char state = '0';
    std::size_t infoSize = 113;  // 62, 97, 98 ... 113 bytes of information answer
    std::map<std::string, std::string> records;  // by command (U, I) or command + number + date (X: appended)
    std::vector<std::string> offline;            // offline receipt ids in order
    std::vector<std::string> printed;            // "BT" data
    // Every record write applied, in order: (command ":" id, data); a record written
    // twice under one key (request, then answer) keeps both here.
    std::vector<std::pair<std::string, std::string>> writes;
    std::vector<Slip> slips;                     // every print with its command, in order
    std::string lastWriteHeader;                 // to join the parts of a split write
    std::size_t lastWriteSize = 0;
    // Digits of the receipt number in the last-receipt text: 6 as the tests have it
    // (YYMMDD and six digits), 5 for the 11-character text a device reports.
    std::size_t receiptDigits = 6;
    std::string file;  // the contents kept here after every record write (empty: none)
};

// The 7300 printer line: status bytes, identification, VAT table, test mode, the
// information text and JSON, stored answers of command bills, and what was printed.
struct Zk7300Model {
    uint8_t status2 = 0, status3 = 0;          // bytes 2 and 3 of the state answer
    std::vector<std::string> vatLines = {"23", "19", "5"};
    std::string vatCommand;                    // the last VAT-rate setting, ESC + d .. ESC e
    bool testMode = false;
    std::string infoText;                      // answer to ESC I ESC e (with its ETX)
    std::string infoJson;                      // answer to ESC ! I ESC e (sent ACK-framed)
    std::map<std::string, std::string> answers;  // command bill (up to ESC e) -> raw answer bytes
    std::vector<std::string> documents;        // every bill received, up to and including ESC e
    int drawer = 0, copies = 0;
};

struct SimState {
    std::mutex m;
    Faults faults;
    ChduModel chdu;
    bool secureData = true;      // 'X', 'B', 'U' data through the secure store
    uint32_t storeChunk = 16384; // largest chunk the store sends
    int frames = 0;              // frame headers received
    int opens = 0;               // session opens asked for
    std::string identification;  // answer to ESC i; empty: the line's own
    std::string push;            // bytes sent to the host unasked, as soon as possible
    Zk7300Model zk;
};

// Takes one from a fault counter.
inline bool takeFault(int& counter) {
    if (counter <= 0) return false;
    --counter;
    return true;
}

}  // namespace devsim
