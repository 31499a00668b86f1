#pragma once
// A CHDU handler for the model's rules without a device: the information record,
// free space, identifier change and error receipt the test sets, the frames written
// (with their command, number and time read back from the header) and scripted
// refusals of the next frames.
#include "devices/ChduHandler.h"

#include "foundation/FmException.h"

#include <deque>
#include <map>
#include <string>
#include <vector>

namespace modeltest {

struct WrittenFrame {
    std::string command;
    uint32_t number = 0;
    std::string time;  // "YYYYMMDDhhmmss" from the BCD header bytes
    std::string data;
    bool read = false;
};

class FakeChdu final : public CHDU::IHandler {
public:
    CHDU::Response exchange(const CHDU::Frame& frame, short) override {
        WrittenFrame w;
        w.command = {frame.param1(), frame.param2()};
        w.number = frame.number();
        const std::string h = frame.header();
        for (int i = 0; i < 7; ++i) {
            unsigned char b = static_cast<unsigned char>(h[5 + i]);
            w.time += static_cast<char>('0' + (b >> 4));
            w.time += static_cast<char>('0' + (b & 15));
        }
        w.data = frame.data();
        w.read = h.size() > 2 && h[2] == 'R';
        frames.push_back(w);
        if (linkDown) throw FmException(CHDU::ErrorCode::LinkFailure, "link down");
        if (keepsRecords) {
            const std::string key = w.command + ":" + std::to_string(w.number);
            if (w.read) {
                if (readFaults > 0) {
                    --readFaults;
                    return CHDU::Response(CHDU::kNak, faultCode[0], faultCode[1]);
                }
                if (readMisses > 0) {
                    --readMisses;
                    return CHDU::Response(CHDU::kNak, 'E', 'N');
                }
                auto it = records.find(key);
                if (it == records.end()) return CHDU::Response(CHDU::kNak, 'E', 'N');
                CHDU::Response r(CHDU::kAck, 0, 0);
                r.appendData(it->second, false);
                return r;
            }
            if (!writeRefusals.empty()) {
                const bool refuse = writeRefusals.front();
                writeRefusals.pop_front();
                if (refuse) return CHDU::Response(CHDU::kNak, refusalCode[0], refusalCode[1]);
            }
            records[key] += w.data;
            return CHDU::Response(CHDU::kAck, 0, 0);
        }
        if (!refusals.empty()) {
            bool refuse = refusals.front();
            refusals.pop_front();
            if (refuse) return CHDU::Response(CHDU::kNak, 'E', 'W');
        }
        return CHDU::Response(CHDU::kAck, 0, 0);
    }
    std::string readCertificate() override { return uc; }
    std::string readAuthData() override { return {}; }
    std::string readIdentification() override { return ui; }
    std::string readState() override { return {}; }
    std::string readChduId() override { return {}; }
    std::string readInfoText() override { return {}; }
    std::string readModel() override { return {}; }
    std::string readReceiptHeader() override { return {}; }
    std::vector<std::string> readOfflineList(const EKasa::BillFilter&, bool) override { return {}; }
    std::vector<std::string> readFullOfflineList() override { return {}; }
    std::string readOfflineReceipt(const std::string&) override { return {}; }
    CHDU::Info& cachedInfo() override { return info; }
    CHDU::Info readInfo(bool) override {
        ++infoReads;
        return info;
    }
    CHDU::Info readInfoAt(const std::tm&) override { return info; }
    CHDU::Response writeCertificate(std::vector<unsigned char>) override { return {}; }
    CHDU::Response writeAuthData(const std::string&) override { return {}; }
    CHDU::Response writeIdentification(const std::string&) override { return {}; }
    CHDU::Response writeReceiptHeader(const std::string&) override { return {}; }
    short stateCode() override { return 0; }
    int& cachedOfflineCount() override { return offline; }
    uint64_t readFreeCapacity() override {
        ++freeSpaceReads;
        return freeSpace;
    }
    CHDU::SecureChannel& secureChannel() override { return channel; }
    CHDU::Response readResponse() override { return {}; }
    bool chduChanged() override { return changed; }
    bool storePrintData(std::string) override { return true; }
    void closeOfflineReceipt(const std::string&) override {}
    void storeOfflineAnswer(const std::string&, const std::string&) override {}
    std::string readErrorReceipt(const std::string& id) override {
        errorReceiptsRead.push_back(id);
        return errorReceiptData;
    }
    std::string sign(const std::string&) override { return {}; }

    CHDU::Info info;
    uint64_t freeSpace = 0;
    bool changed = false;
    std::string uc, ui, errorReceiptData;
    std::deque<bool> refusals;  // true: the frame is refused
    // With keepsRecords the CHDU keeps what it takes by command and number (documents
    // appended) and answers reads from it (none: EN); writeRefusals refuse writes.
    bool keepsRecords = false;
    std::map<std::string, std::string> records;
    std::deque<bool> writeRefusals;
    int readMisses = 0;  // the next reads answer EN whatever is held
    // A refused write answers NAK with refusalCode ("EW": the CHDU refuses; "ET", "ER":
    // the link's time-out or a damaged frame, no decision of the CHDU's); the next
    // readFaults reads answer NAK with faultCode.
    std::string refusalCode = "EW";
    int readFaults = 0;
    std::string faultCode = "ET";
    bool linkDown = false;  // every frame fails as the link does
    std::vector<WrittenFrame> frames;
    std::vector<std::string> errorReceiptsRead;
    int infoReads = 0, freeSpaceReads = 0, offline = 0;
    CHDU::SecureChannel channel{16384, [](const unsigned char*, unsigned) { return false; },
                                [](unsigned) { return std::vector<unsigned char>{}; }};
};

}  // namespace modeltest
