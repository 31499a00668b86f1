#include "model/registration/OfflineReceipts.h"

#include "devices/ChduFrame.h"
#include "devices/ChduHandler.h"
#include "devices/StoredRequest.h"
#include "ekasa/Bill.h"
#include "ekasa/Envelope.h"
#include "ekasa/ReceiptData.h"
#include "ekasa/RegistrationResult.h"
#include "ekasa/XmlAttributesLoader.h"
#include "ekasa/XmlLocationLoader.h"
#include "foundation/CodePage.h"
#include "foundation/FmException.h"
#include "foundation/Log.h"
#include "foundation/UserInterface.h"
#include "foundation/Utils.h"
#include "model/bills/ReceiptOutput.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace orvik::zk7300::bll {

namespace {

void logLine(int16_t code, const std::string& text) { LogLocator::get()->log(code, text); }

std::string ansi(const char* utf8) { return utf8ToCp1250(utf8); }

bool isLocationRequest(const EKasa::Envelope& request) {
    const auto kind = request.responseKind();
    return kind == EKasa::Envelope::LocationRequest || kind == EKasa::Envelope::LocationResponse;
}

// The SendingCount attribute of a request's header (empty when it has none).
pugi::xml_attribute sendingCountOf(const EKasa::Envelope& request) {
    const EKasa::XmlBody* body = request.body();
    return body ? body->headerNode.attribute("SendingCount") : pugi::xml_attribute();
}

// The record read back into a bill ready to be sent again; FmException when it cannot
// be decoded (no XML, a broken request, a header without SendingCount).
void decodeRecord(const std::string& data, const std::string& name, const OfflineSteps& steps, be::Bill& bill,
                  int16_t& locationNumber) {
    bill = dal::extractReceipt(data, name);
    if (bill.receiptNumberText().empty() || !bill.request)
        throw FmException(offline::kNotDecodable, "Xml data sa nepodarilo dekodovat");
    // A sending of this run that went unanswered counts: the stamp goes one past it.
    if (steps.unansweredSending) {
        pugi::xml_attribute count = sendingCountOf(*bill.request);
        const int32_t sent = steps.unansweredSending(name);
        if (count && sent > count.as_int()) count.set_value(std::to_string(sent).c_str());
    }
    steps.restampRequest(*bill.request);
    const std::string text = bill.request->toString();
    if (isLocationRequest(*bill.request)) {
        bill.location = EKasa::XmlLocationLoader::fromText(text)->load();
        locationNumber = offlineLocationNumber(name);
    } else {
        bill.receiptData = EKasa::XmlAttributesLoader::fromText(text)->load();
    }
}

// A refusal that names the SendingCount judges the count, not the receipt: the
// service may hold an earlier sending of it (one whose answer was lost), and the
// receipt stored as refused would then be registered at the service and refused in
// the CHDU.
bool refusesTheCount(const EKasa::RegistrationResult& result) {
    std::string text = result.errorText();
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text.find("sendingcount") != std::string::npos;
}

}  // namespace

std::string offlineUniqueNumber(const std::string& name) {
    if (name.size() < 18) return {};
    // The record's 6-digit number as a receipt's counter: 5 digits, all 6 past 99999.
    const bool sixDigits = name[12] >= '1' && name[12] <= '9';
    return name.substr(2, 6) + name.substr(sixDigits ? 12 : 13, sixDigits ? 6 : 5);
}

int16_t offlineLocationNumber(const std::string& name) {
    const std::string digits = keepNumberChars(name);
    if (digits.size() <= 17) return -1;
    try {
        return static_cast<int16_t>(toInt(digits.substr(12, 6)) + 1);
    } catch (const std::exception&) {
        return -1;  // dashes where the number stands: no number to store it under
    }
}

void applyDefaultBounds(EKasa::BillFilter& filter) {
    if (filter.from.date != 0 || filter.to.date != 0) return;
    filter.setDates(EKasa::encodeDate(2021, 1, 1), EKasa::encodeDate(2100, 12, 31));
    filter.setTimes(0, 0);
}

std::string offlineQrPayload(const EKasa::ReceiptData& receipt, const std::string& cashRegisterCode) {
    const int32_t type = receipt.receiptType();
    if (type == EKasa::VY || type == EKasa::VK) return {};
    std::string digits;
    const std::string created = receipt.createDate();
    for (std::size_t i = 2; i < created.size() && digits.size() < 12; ++i)
        if (created[i] >= '0' && created[i] <= '9') digits += created[i];
    return receipt.okp() + ":" + cashRegisterCode + ":" + digits + ":" + std::to_string(receipt.receiptNumber()) +
           ":" + formatDecimal(receipt.amount(), 2);
}

std::string unsentPrintout(const std::string& header, const std::vector<std::string>& blocks) {
    std::string out = header;
    for (const auto& block : blocks) {
        if (block.empty()) continue;
        out += block;
        out += std::string(40, '-');
        out += "\r\n";
    }
    for (int i = 0; i < 7; ++i) out += "\r\n";
    out += "\x1B" "i";
    return out;
}

OfflineOutcome sendOfflineRecord(const std::string& name, CHDU::IHandler& chdu, const OfflineSteps& steps,
                                 ProgressNotifier& progress) {
    if (name.empty()) return OfflineOutcome::Nothing;
    int16_t locationNumber = -1;
    if (!steps.checkSystemDate())
        throw FmException(offline::kServiceOffline, "EKasa offline on Offline sending");
    steps.checkChdu();
    steps.checkCertificate();

    progress.progressMade(ansi("Načítavam bloček z CHDU"), -1);
    const std::string data = chdu.readOfflineReceipt(name);
    if (data.empty()) return OfflineOutcome::Nothing;
    progress.progressMade("Komunikujem s EKasa", -1);

    be::Bill bill;
    try {
        decodeRecord(data, name, steps, bill, locationNumber);
    } catch (const FmException& e) {
        // A record nobody can send again would block the listing for ever: it is
        // closed, and the operator learns which one.
        logLine(e.code(), "for xml name: " + name + " reason: " + e.what());
        chdu.closeOfflineReceipt(name);
        if (steps.keepUnansweredSending) steps.keepUnansweredSending(name, 0);
        if (steps.notify)
            steps.notify("Offline record " + name + " could not be decoded and was closed in the CHDU (" +
                         std::to_string(e.code()) + ")");
        return OfflineOutcome::Closed;
    }

    // Each sending's count goes on record before its request goes out: a stop before
    // its answer leaves the next sending counting on from it.
    auto beforeSending = [&](int32_t count) {
        if (steps.keepUnansweredSending && count > 0) steps.keepUnansweredSending(name, count);
    };
    if (bill.request) {
        const pugi::xml_attribute count = sendingCountOf(*bill.request);
        if (count) beforeSending(count.as_int());
    }
    const EKasa::RegistrationResult first = steps.registerReceipt(bill);
    progress.progressMade("Odosielam do CHDU", -1);
    // A sending the service did not answer (5xx, time-out) changes nothing: the record
    // stays listed as it is for the next run, and no second offline exchange is
    // stored (the CHDU would refuse it and the receipt would wait in the outbox).
    bool unanswered = false;
    const OfflineSteps::ResendEnd end = steps.resend(bill, first, [&] {
        if (viewOf(bill.registrationResult()).outcome == RegistrationOutcome::Offline) {
            unanswered = true;
            return;
        }
        steps.storeExchange(bill, locationNumber);
    }, beforeSending);
    const EKasa::RegistrationResult last = bill.response ? bill.registrationResult() : first;
    const bool countRefused = end == OfflineSteps::ResendEnd::Refused && refusesTheCount(last);
    if (steps.keepUnansweredSending) {
        // Kept while the record stays listed; a record registered or refused is closed.
        int32_t sent = 0;
        if ((end == OfflineSteps::ResendEnd::Registered && unanswered) || end == OfflineSteps::ResendEnd::Capped ||
            countRefused) {
            const pugi::xml_attribute count = bill.request ? sendingCountOf(*bill.request) : pugi::xml_attribute();
            sent = std::max(bill.sendingCount(), count ? count.as_int() : 0);
        }
        steps.keepUnansweredSending(name, sent);
    }
    if (end == OfflineSteps::ResendEnd::Registered && unanswered) {
        logLine(0, "Offline record " + name + " not sent: the service did not answer; it stays for the next run");
        return OfflineOutcome::Unanswered;
    }
    if (end == OfflineSteps::ResendEnd::Capped) {
        // Answers that kept changing are no refusal: nothing is stored as refused.
        logLine(0, "Offline record " + name + " not registered before the attempts ran out; it stays for the next run");
        return OfflineOutcome::Unanswered;
    }
    if (countRefused) {
        // Nothing is stored: the record stays listed, and its next sending counts on
        // past every count sent, so none goes out twice.
        const std::string text = "Offline record " + name + " not registered: eKasa refused its SendingCount (" +
                                 std::to_string(last.errorCode()) + " " + last.errorText() +
                                 "); it is not stored as refused and stays for the next run";
        logLine(static_cast<int16_t>(last.errorCode()), text);
        if (steps.notify) steps.notify(text);
        return OfflineOutcome::Unanswered;
    }
    if (end == OfflineSteps::ResendEnd::Refused) {
        // The service gave the same refusal twice: the record is stored as refused.
        logLine(static_cast<int16_t>(last.errorCode()),
                "Offline record " + name + " refused by eKasa (" + std::to_string(last.errorCode()) + " " +
                    last.errorText() + "); stored in the CHDU as refused");
        if (steps.reportRefusal) steps.reportRefusal(last, name);
        storeResentExchange(chdu, bill, locationNumber);
        return OfflineOutcome::Refused;
    }
    // The result that was accepted (after an adjusted resend it is not the first).
    const EKasa::RegistrationResult accepted = bill.response ? bill.registrationResult() : first;
    if (!bill.isLocation() && accepted.errorCode() == 0 && steps.updateRegistration)
        steps.updateRegistration(offlineUniqueNumber(name), accepted.idText());
    return OfflineOutcome::Registered;
}

void storeResentExchange(CHDU::IHandler& chdu, const be::Bill& bill, int16_t locationNumber) {
    const std::string request = bill.request ? bill.request->toString() : std::string();
    const std::string answer = bill.response ? bill.response->toString() : std::string();
    const uint32_t number = bill.isLocation() ? static_cast<uint32_t>(static_cast<int32_t>(locationNumber))
                                              : (bill.receiptData ? bill.receiptData->receiptNumber() : 0);
    const std::tm created = bill.request ? bill.request->createDate() : std::tm{};
    auto frame = [&](const std::string& data) {
        auto r = CHDU::makeRequest(data);
        r->setNumber(number).setWrite().setCommand("XR").setDateTime(created);
        return r->build();
    };
    CHDU::Response reply = chdu.exchange(frame(request), 2);
    if (reply.isAck() && !answer.empty()) reply = chdu.exchange(frame(answer), 2);
    if (!reply.isAck()) throw FmException(offline::kStoreRefused, ansi("Nevyriešená chyba s CHDU, zastavujem komunikáciu"));
}

int sendOfflineBatches(const std::function<std::vector<std::string>()>& list,
                       const std::function<void(const std::string&)>& send, ProgressNotifier& progress, int limit,
                       const std::function<int()>& maximum) {
    std::vector<std::string> batch = list();
    const int most = maximum();
    if (batch.empty()) return 0;
    const std::string text = "komunikujem s EKasa";
    progress.start(ansi("Odosielanie offline dokladov"), text, most);
    int sent = 0;
    std::set<std::string> tried;
    auto limitReached = [&] { return limit >= 1 && sent >= limit; };
    try {
        for (;;) {
            int fresh = 0;
            for (const auto& name : batch) {
                if (progress.isCancelled() || limitReached()) break;
                if (!tried.insert(name).second) continue;
                ++fresh;
                send(name);
                ++sent;
                progress.progressMade(text, sent);
            }
            if (limitReached() || progress.isCancelled()) break;
            if (static_cast<int>(batch.size()) < offline::kBatchSize) break;
            // Records that stay listed (nothing to send, refused without storage)
            // must not keep the run going for ever.
            if (fresh == 0) break;
            batch = list();
            if (batch.empty()) break;
        }
    } catch (...) {
        progress.end("");
        throw;
    }
    progress.end("");
    return sent;
}

}  // namespace orvik::zk7300::bll
