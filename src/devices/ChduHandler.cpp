/*
 * Carries out the CHDU's commands over the printer link. A command becomes a frame, and exchange()
 * splits it and sends the parts one after another, through secureExchange() for printer type 1 and
 * plainExchange() otherwise; the last Response comes back to the caller. sign() goes to the
 * session channel directly, without a frame. The calls share the session, the cached info record,
 * the count of offline receipts (negative while not known) and the last CHDU id. The free
 * functions at the top work through the handler interface alone.
 */
#include "devices/ChduHandler.h"

#include "devices/detail/ChduBytes.h"
#include "devices/detail/ChduCrypto.h"
#include "foundation/OpenSSLv2.h"
#include "foundation/Utils.h"
#include "foundation/CodePage.h"
#include "foundation/FmException.h"
#include "foundation/Log.h"
#include "foundation/TimeUtil.h"

#include <algorithm>
#include <charconv>
#include <limits>

// The prefix is converted to CP1250 but the caller's text is appended as it comes, so it has to be
// in that page already.
FmException CHDU::notPrinted(const std::string& what) {
    return FmException(ErrorCode::NotPrinted, utf8ToCp1250("CHDU neprijalo tlač: ") + what);
}

void CHDU::printOrFail(IHandler& chdu, std::string data, const std::string& what) {
    if (!chdu.storePrintData(std::move(data))) throw notPrinted(what);
}

// The first six digits are year, month and day: "24013100012" gives tm_year 124, tm_mon 0 and
// tm_mday 31. The time fields stay zero, so the result is midnight, as lookForOnlineRecord() needs
// it.
std::optional<std::tm> CHDU::dayOfReceiptNumber(const std::string& number) {
    if (number.size() != 11 && number.size() != 12) return std::nullopt;
    if (!std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    std::tm day{};
    day.tm_year = 100 + (number[0] - '0') * 10 + (number[1] - '0');
    day.tm_mon = (number[2] - '0') * 10 + (number[3] - '0') - 1;
    day.tm_mday = (number[4] - '0') * 10 + (number[5] - '0');
    if (day.tm_mon < 0 || day.tm_mon > 11 || day.tm_mday < 1 || day.tm_mday > 31) return std::nullopt;
    return day;
}

// Asks for the number under "BO" and then "BN", with the day's time set to 00:00:00. A refusal
// only moves on to the next command. A link fault throws, because false would tell the caller that
// no copy exists when nobody answered.
bool CHDU::holdsPrintedCopy(IHandler& chdu, const std::tm& day, uint32_t number) {
    std::tm dayStart{};
    dayStart.tm_year = day.tm_year;
    dayStart.tm_mon = day.tm_mon;
    dayStart.tm_mday = day.tm_mday;
    for (const char* printed : {"BO", "BN"}) {
        auto read = makeRequest({});
        read->setRead().setNumber(number).setCommand(printed).setDateTime(dayStart);
        const Response answer = chdu.exchange(read->build(), 1);
        if (answer.isAck()) return true;
        if (answer.isLinkFault())
            throw FmException(ErrorCode::LinkFailure, "The CHDU did not answer the read of a printed copy");
    }
    return false;
}

// Looks minute by minute, first close to the time of making and then through the rest of the named
// day. day() is called only when the near minutes found nothing, so a costly look-up of the day is
// spared in the usual case.
bool CHDU::lookForOnlineRecord(const std::tm& made, int firstMinute, const std::function<std::optional<std::tm>()>& day,
                               const std::function<bool(const std::tm& minute)>& look) {
    std::tm start = made;
    start.tm_sec = 0;
    for (int minutes = firstMinute; minutes <= kOnlineRecordMinutesLater; ++minutes)
        if (look(minutesLater(start, minutes))) return true;
    const std::optional<std::tm> named = day ? day() : std::nullopt;
    if (!named) return false;
    // The named day has to come with its time at 00:00:00, since its time fields are taken as the
    // beginning of the 24 hours.
    std::tm dayStart = *named;
    // The local clock fields are treated as UTC on the way in and out, so the day has exactly 1440
    // minutes and no daylight saving change skips or doubles an hour.
    const std::time_t dayBegins = timegm(&dayStart), dayEnds = dayBegins + 24 * 60 * 60;
    std::tm after = minutesLater(start, kOnlineRecordMinutesLater + 1);
    // Starts after the minutes already tried, or at midnight when the named day is a later one. If
    // the day ended before that point, the loop does not run at all.
    for (std::time_t at = std::max(timegm(&after), dayBegins); at < dayEnds; at += 60) {
        std::tm minute{};
        gmtime_r(&at, &minute);
        if (look(minute)) return true;
    }
    return false;
}

namespace orvik::zk7300::dal {

using namespace std::chrono_literals;
using CHDU::Frame;
using CHDU::Response;

namespace {

constexpr auto kReceiveWait = 10000ms;
constexpr auto kSecureAnswerWait = 15s;
constexpr auto kPollPause = 2ms;

// Standard exceptions (from the link or the library) become the system's error.
template <typename F>
auto guarded(F&& f) -> decltype(f()) {
    // FmException passes unchanged so its error code survives. A fault of the cryptographic
    // library becomes a CryptoError, and other standard exceptions become a link failure with
    // their text kept.
    try {
        return f();
    } catch (const FmException&) {
        throw;
    } catch (const OpenSSLException& e) {
        throw CHDU::detail::CryptoError(e.what());
    } catch (const std::exception& e) {
        throw FmException(CHDU::ErrorCode::LinkFailure, std::string("CHDU: ") + e.what());
    }
}

// Covers the writes of the certificate and the authentication data only. exchange() refuses these
// unless the printer is of type 1.
bool isProtectedWrite(const Frame& f) {
    return f.rw() == 'W' && f.param1() == 'U' && (f.param2() == 'C' || f.param2() == 'A');
}

}  // namespace

// Without settings or a clock from the caller, the object's own settings and the program clock are
// used. The callbacks given to the channel hold this object's address, so it must stay in place as
// long as the channel can call them.
PrinterChdu::PrinterChdu(CHDU::ILink* link, CHDU::HandlerSettings* s, ::Clock* c)
    : printer(link),
      settings(s ? s : &ownSettings),
      clock(c ? c : &ClockLocator::get()),
      channel(
          0x4000,
          [this](const unsigned char* data, unsigned length) {
              // A failed write is logged and reported to the channel as false, so the FmException
              // does not travel through the channel's code.
              try {
                  printer->write(reinterpret_cast<const char*>(data), static_cast<int>(length));
                  return true;
              } catch (const FmException& e) {
                  LogLocator::get()->log(static_cast<int16_t>(e.code()), e.what());
                  return false;
              }
          },
          [this](unsigned count) {
              auto start = clock->steadyNow();
              std::vector<unsigned char> got;
              // The first bytes that arrive end the wait, so fewer than count may be handed back.
              // An empty result means that nothing came within 10 seconds or that the link was
              // given up.
              while (clock->steadyNow() - start < kReceiveWait) {
                  got = printer->readAvailable(static_cast<int>(count));
                  if (!got.empty() || printer->givenUp()) break;
                  clock->sleepFor(kPollPause);
              }
              if (got.size() > count) got.resize(count);
              return got;
          },
          clock) {
    channel.setStoreKeyCheck([this](const std::string& fp) { return checkStoreKey(fp); });
    // The close waits as the link's other answer waits do: once, within the link's read
    // time (which the program's stop shortens), not the store's working time.
    channel.setClosingReceive([this](unsigned count) {
        std::vector<unsigned char> got;
        if (!printer->givenUp()) got = printer->readAvailable(static_cast<int>(count));
        if (got.size() > count) got.resize(count);
        return got;
    });
}

PrinterChdu::~PrinterChdu() = default;

// The first key ever seen is accepted and its fingerprint kept in the settings; from then on only
// the same fingerprint passes. Emptying the setting makes the next key count as the first again.
bool PrinterChdu::checkStoreKey(const std::string& fingerprint) {
    std::string pinned = settings->storeKeyPin();
    if (pinned.empty()) {
        settings->setStoreKeyPin(fingerprint);
        keyMessage.clear();
        return true;
    }
    if (pinned == fingerprint) {
        keyMessage.clear();
        return true;
    }
    // The stored fingerprint is not overwritten, so the refusal repeats at each check until the
    // setting is cleared. The text stays in keyMessage until a later check succeeds.
    keyMessage = "The printer's secure store presented a different key (" + fingerprint +
                 ") than the one accepted before (" + pinned +
                 "). If the printer or its CHDU was replaced, clear the setting PRINTER chduStoreKey in config.ini "
                 "to accept the new device.";
    LogLocator::get()->log(CHDU::ErrorCode::StoreKeyChanged, keyMessage);
    return false;
}

namespace {
// The first half of the printer's send-offline request (ESC 'I' 'B'), and the rest.
bool isRequestStart(const char* three) { return three[0] == '\x1B' && three[1] == 'I' && three[2] == 'B'; }
// Together the halves are the six bytes 1B 49 42 00 0D 0A. They are tested in threes because an
// answer is three bytes long, and reading six at once could wait for bytes that never come.
bool isRequestRest(const char* three) { return three[0] == '\0' && three[1] == '\r' && three[2] == '\n'; }
}  // namespace

Response PrinterChdu::readResponse() {
    // An answer is waited for once, for the link's read time. The printer's own request
    // may come in its place (it never begins an answer): it is set aside for the request
    // handler and the answer is waited for again.
    for (;;) {
        char buf[3] = {0, 0, 0};
        int got = printer->read(buf, 3);
        if (got == 3 && isRequestStart(buf)) {
            char rest[3] = {0, 0, 0};
            if (printer->read(rest, 3) == 3 && isRequestRest(rest)) {
                printer->setAsideRequest();
                continue;
            }
            // The beginning of a request without its proper rest is neither a request nor an
            // answer, so it is reported as a missing answer.
            return CHDU::timeoutResponse;
        }
        if (got == 3)
            return Response(std::array<uint8_t, 3>{static_cast<uint8_t>(buf[0]), static_cast<uint8_t>(buf[1]),
                                                   static_cast<uint8_t>(buf[2])});
        // Silence (or a part of an answer) for the whole read time: the CHDU is no longer
        // in step with the link, and its late answer must not be read as another frame's.
        printer->abandonLink();
        return CHDU::timeoutResponse;
    }
}

// Expects the acknowledgement of a read, whose two code bytes are the number of bytes to come: 06
// 00 05 announces three data bytes and two of CRC. On return the response either holds checked
// data without its CRC or has been replaced by a NAK.
void PrinterChdu::readPlainData(Response& a) {
    const int n = a.errorCode();
    std::string bytes = n > 0 ? printer->readAnswer(n).second : std::string();
    if (static_cast<int>(bytes.size()) < n || n == 0) {
        // Fewer bytes than announced (or nothing announced): no data to trust.
        a = CHDU::timeoutResponse;
        return;
    }
    if (n <= 2) {
        // No room for data: only the CRC of nothing (00 00) reads as empty data.
        if (n == 2 && bytes[0] == '\0' && bytes[1] == '\0') return;
        printer->writeByte(static_cast<char>(CHDU::kNak));
        a = Response(CHDU::kNak, 'E', 'R');
        return;
    }
    a.appendData(bytes.substr(0, static_cast<std::size_t>(n)), true);
    // The NAK byte tells the device that the data arrived damaged. "ER" is a link fault, so the
    // calling exchange sends the frame again while repetitions are left.
    if (!a.isCrcValid()) {
        printer->writeByte(static_cast<char>(CHDU::kNak));
        a = Response(CHDU::kNak, 'E', 'R');
    }
}

namespace {
// A fault of the link that the CHDU itself answered with (a NAK), so worth sending again.
bool repeatable(const Response& a) { return a.isLinkFault() && a.code()[0] == CHDU::kNak; }
}  // namespace

// Sends the header and waits for its acknowledgement; a read then fetches data, while a write
// sends its payload and waits for a second answer. n counts repetitions after the first attempt,
// so 2 allows up to three. Only link faults are repeated, since a refusal would come out the same
// again.
Response PrinterChdu::plainExchange(const Frame& p, short n) {
    for (;;) {
        if (printer->givenUp()) return CHDU::timeoutResponse;
        printer->write(p.header());
        Response a = readResponse();
        if (a.isAck() && p.isRead()) {
            // The go-ahead for the data is an ACK and two zero bytes. The explicit length 3 is
            // needed because the text would otherwise end at the first zero.
            printer->write(std::string("\x06\x00\x00", 3));
            readPlainData(a);
        } else if (a.isAck()) {
            printer->write(p.payload());
            a = readResponse();
        }
        if (!a.isAck() && a.hasCode("ET")) printer->writeByte(static_cast<char>(CHDU::kNak));
        // An acknowledged frame is never repeated, so it changes the count once however many
        // attempts came before.
        if (a.isAck()) p.applyToOfflineCount(offlineReceipts);
        if (n > 0 && repeatable(a)) {
            --n;
            continue;
        }
        return a;
    }
}

// Follows the steps of plainExchange(), but the data of secure commands passes through the session
// channel. Headers and the three-byte answers still travel directly over the link, also for secure
// commands.
Response PrinterChdu::secureExchange(const Frame& p, short n) {
    for (;;) {
        // A link this use gave up costs no session opening and no answer waits.
        if (printer->givenUp()) return CHDU::timeoutResponse;
        // The session is opened on demand, by the first secure frame that finds it closed. The
        // close before the open and the pause clear away what an earlier session may have left.
        if (p.isSecure() && !channel.isOpen()) {
            channel.close();
            clock->sleepFor(250ms);
            if (!channel.open()) {
                printer->writeByte(static_cast<char>(CHDU::kNak));
                // Failed openings use up the same counter but stop one earlier than repeated
                // frames: with n = 2 there are two openings, with n = 0 or 1 only one.
                if (--n > 0) continue;
                return CHDU::timeoutResponse;
            }
            // A new session begins with the printer's initialisation, sent as print data before
            // the waiting frame. The nested call finds the session just opened, has no
            // repetitions, and its answer is not looked at.
            std::string init = "\r" + parseHexBytes(printer->initSequence());
            auto r = CHDU::makeRequest(init);
            r->setWrite().setNumber(0).setCommand("BT");
            secureExchange(r->build(), 0);
        }
        printer->write(p.header());
        Response a = readResponse();
        if (a.isAck() && p.isRead()) {
            printer->write(std::string("\x06\x00\x00", 3));
            if (p.isSecure()) {
                std::string data = channel.receive();
                // Nothing is cut off the end here, because data read through the session has no
                // frame CRC; completeness is judged by the channel instead.
                if (channel.lastReceiveComplete())
                    a.appendData(data, false);
                else
                    a = CHDU::timeoutResponse;  // a short or damaged read is no answer
            } else {
                readPlainData(a);
            }
        } else if (a.isAck()) {
            clock->sleepFor(20ms);
            bool ok;
            if (p.isSecure())
                ok = channel.isOpen() && channel.send(p.payload());
            else {
                printer->write(p.payload());
                ok = true;
            }
            if (ok) {
                auto start = clock->steadyNow();
                std::vector<unsigned char> got;
                // The 15 seconds run from the end of the sending and are not restarted when a
                // printer request comes in between. One or two bytes also end the wait, but count
                // as a missing answer.
                while (clock->steadyNow() - start < kSecureAnswerWait) {
                    got = printer->readBytes(3);
                    if (got.size() == 3 && got[0] == 0x1B && got[1] == 'I' && got[2] == 'B') {
                        // The printer's own request, not the answer: set aside, the rest
                        // of it dropped, and the answer waited for on.
                        printer->readBytes(3);
                        printer->setAsideRequest();
                        got.clear();
                        continue;
                    }
                    if (!got.empty() || printer->givenUp()) break;
                    clock->sleepFor(kPollPause);
                }
                a = got.size() == 3 ? Response(std::array<uint8_t, 3>{got[0], got[1], got[2]})
                                    : CHDU::timeoutResponse;
            } else {
                a = CHDU::timeoutResponse;
            }
        }
        if (!a.isAck() && a.hasCode("ET")) printer->writeByte(static_cast<char>(CHDU::kNak));
        clock->sleepFor(20ms);
        if (a.isAck()) p.applyToOfflineCount(offlineReceipts);
        if (n > 0 && repeatable(a)) {
            --n;
            continue;
        }
        return a;
    }
}

// The result is that of the last part sent. A part that is not acknowledged ends the loop, so the
// device never gets later data after a gap, and the caller sees the reason of that failure.
Response PrinterChdu::exchange(const Frame& frame, short repetitions) {
    return guarded([&] {
        int type = printer->getPrinterType();
        if (isProtectedWrite(frame) && type != 1)
            throw FmException(CHDU::ErrorCode::InsecureWrite,
                              "CHDU authentication data and certificate are written only through the secure "
                              "session of the printer");
        Response result = CHDU::timeoutResponse;
        auto parts = frame.split(static_cast<std::size_t>(maxFrameData));
        for (std::size_t i = 0; i < parts.size(); ++i) {
            if (i > 0) type = printer->getPrinterType();
            result = type == 1 ? secureExchange(parts[i], repetitions) : plainExchange(parts[i], repetitions);
            if (!result.isAck()) break;
        }
        return result;
    });
}

// The frame carries number 0 and the time at which it was built. The value of tries is passed on
// as repetitions, so 1 means at most two attempts.
Response PrinterChdu::simple(const char* command, short tries, bool write, std::string data) {
    auto r = CHDU::makeRequest(std::move(data));
    if (write)
        r->setWrite();
    else
        r->setRead();
    r->setNumber(0).setCommand(command);
    return exchange(r->build(), tries);
}

// An empty text stands for printer type 2 as well as for a refusal or a missing answer; the caller
// cannot tell them apart. The info record is read first unless a valid one is cached.
std::string PrinterChdu::readProtected(const char* command) {
    readInfo(false);
    if (printer->getPrinterType() == 2) return {};
    Response a = simple(command, 2);
    return a.isAck() ? a.data() : std::string();
}

std::string PrinterChdu::readCertificate() { return readProtected("UC"); }
std::string PrinterChdu::readAuthData() { return readProtected("UA"); }
std::string PrinterChdu::readIdentification() { return readProtected("UI"); }

std::string PrinterChdu::readState() {
    if (printer->getPrinterType() == 2) return {};
    // No test for an acknowledgement is needed, because a response that is not one carries no data
    // and so gives an empty text.
    return simple("IR", 1).data();
}

std::string PrinterChdu::readChduId() {
    if (printer->getPrinterType() == 2) return {};
    return simple("IN", 1).data();
}

// Only printer type 1 is asked; the other types get a fixed text. An empty answer leaves the
// version in the settings as it was.
std::string PrinterChdu::readInfoText() {
    std::string text;
    if (printer->getPrinterType() == 1)
        text = simple("IV", 2).data();
    else
        text = "ZT7300";
    if (!text.empty()) {
        text = CHDU::detail::cutAtZero(text);
        settings->setChduVersion(text);
    }
    return text;
}

std::string PrinterChdu::readModel() {
    std::string data = simple("In", 2).data();
    if (!data.empty()) settings->setChduModel(data);
    return data;
}

std::string PrinterChdu::readReceiptHeader() {
    Response a = simple("UT", 1);
    return a.isAck() ? a.data() : std::string();
}

std::vector<std::string> PrinterChdu::readOfflineList(const EKasa::BillFilter& filter, bool) {
    return listOffline(&filter);
}

namespace {
bool accepts(const EKasa::BillFilter& filter, const std::string& line) {
    try {
        return filter.matches(line);
    } catch (const FmException&) {
        return false;  // a date that does not exist lies in no range
    }
}
}  // namespace

// Reads the list once and uses it for two results: the lines that pass the filter and the count of
// all receipts. A printer of another type than 1 gives an empty list and leaves the count
// untouched.
std::vector<std::string> PrinterChdu::listOffline(const EKasa::BillFilter* filter) {
    std::vector<std::string> result;
    if (printer->getPrinterType() != 1) return result;
    Response a = simple("XH", 1);
    if (!a.isAck()) {
        // "EN" says that the record does not exist, so there are surely no offline receipts. After
        // any other failure the number is not known, and -1 makes cachedOfflineCount() ask again.
        offlineReceipts = a.hasCode("EN") ? 0 : -1;
        return result;
    }
    offlineReceipts = 0;
    std::string data = a.data();
    std::size_t start = 0;
    while (start < data.size()) {
        std::size_t lf = data.find('\n', start);
        std::size_t end = lf == std::string::npos ? data.size() : lf;
        std::string line = data.substr(start, end - start);
        // Lines of up to eight characters are neither listed nor counted. Longer ones are counted
        // before the filter, so the count does not depend on what the caller asked for.
        if (line.size() > 8) {
            ++offlineReceipts;
            if (!filter || accepts(*filter, line)) result.push_back(line);
        }
        if (lf == std::string::npos) break;
        start = lf + 1;
    }
    return result;
}

// Every listed receipt: the callers look for their own receipt among them, and a
// filter of all-zero bounds would keep none of the well-formed ids.
std::vector<std::string> PrinterChdu::readFullOfflineList() { return listOffline(nullptr); }

namespace {
// The number and time of a receipt id; false for an id that names no stored receipt
// (fewer than 18 digits and dashes, or a date or time that does not exist).
bool parseReceiptId(const std::string& text, EKasa::BillId& out) {
    try {
        out = EKasa::BillId(text);
    } catch (const FmException&) {
        return false;
    }
    return out.dateTime != 0;
}

// Number and time together name the stored receipt. The caller still has to set the direction and
// the command.
std::unique_ptr<CHDU::Request> receiptRequest(const EKasa::BillId& id, std::string data) {
    auto r = CHDU::makeRequest(std::move(data));
    r->setNumber(static_cast<uint32_t>(id.number)).setDateTime(id.brokenDown);
    return r;
}
}  // namespace

std::string PrinterChdu::readOfflineReceipt(const std::string& receiptId) {
    EKasa::BillId id;
    if (!parseReceiptId(receiptId, id)) return {};
    auto r = receiptRequest(id, {});
    r->setRead().setCommand("XN");
    Response a = exchange(r->build(), 2);
    return a.isAck() ? a.data() : std::string();
}

// Keeps the version and model in the settings in step with the record just cached.
void PrinterChdu::storeInfo(const std::string& data) {
    infoCache = CHDU::Info(data);
    settings->setChduVersion(infoCache.chduVersion);
    settings->setChduModel(infoCache.model);
}

// A failed read empties the cache, so an old record is not passed off as the present state.
CHDU::Info PrinterChdu::readInfo(bool refresh) {
    if (infoCache.isValid() && !refresh) return infoCache;
    Response a = simple("IA", 1);
    if (!a.isAck()) {
        infoCache = CHDU::Info();
        return infoCache;
    }
    storeInfo(a.data());
    // For such a last receipt the record is asked for again with the time of the last processing.
    // If that read fails, the first record stays; if it succeeds, only the cache is replaced and
    // the settings keep the first record's values.
    if (infoCache.lastReceipt.rfind("200101", 0) == 0) {
        auto r = CHDU::makeRequest({});
        r->setRead().setNumber(0).setCommand("IA").setDateTime(infoCache.lastProcessDate);
        Response b = exchange(r->build(), 1);
        if (b.isAck()) infoCache = CHDU::Info(b.data());
    }
    return infoCache;
}

// The record for the given time takes the place of the cached one, so a later readInfo(false)
// returns it while it is valid. Call readInfo(true) to get back to the current record.
CHDU::Info PrinterChdu::readInfoAt(const std::tm& time) {
    auto r = CHDU::makeRequest({});
    r->setRead().setNumber(0).setCommand("IA").setDateTime(time);
    Response a = exchange(r->build(), 1);
    if (a.isAck())
        storeInfo(a.data());
    else
        infoCache = CHDU::Info();
    return infoCache;
}

// The bytes are copied with their length, so zero bytes inside the certificate survive. On a
// printer of another type than 1 this throws before anything is sent.
CHDU::Response PrinterChdu::writeCertificate(std::vector<unsigned char> bytes) {
    return simple("UC", 2, true, std::string(bytes.begin(), bytes.end()));
}
CHDU::Response PrinterChdu::writeAuthData(const std::string& text) { return simple("UA", 2, true, text); }
CHDU::Response PrinterChdu::writeIdentification(const std::string& text) { return simple("UI", 2, true, text); }
CHDU::Response PrinterChdu::writeReceiptHeader(const std::string& text) { return simple("UT", 1, true, text); }

// Returns 0 only when the data is exactly "0", 1 for other data, an empty one included, and -1
// when there was no acknowledgement.
short PrinterChdu::stateCode() {
    auto r = CHDU::makeRequest({});
    r->setRead().setNumber(0).setParam1('I').setParam2('R');
    Response a = exchange(r->build(), 1);
    if (!a.isAck()) return -1;
    return a.data() == "0" ? 0 : 1;
}

// The result refers to the member itself, so a change by the caller changes the cached count. It
// can still be -1 when the list could not be read.
int& PrinterChdu::cachedOfflineCount() {
    if (offlineReceipts < 0) readFullOfflineList();
    return offlineReceipts;
}

uint64_t PrinterChdu::readFreeCapacity() {
    if (printer->getPrinterType() == 2) return 0;
    std::string data = simple("IF", 1).data();
    // std::from_chars accepts no leading blanks, so they are skipped by hand. With "  1234 kB" the
    // value is 1234 and the rest is ignored.
    std::size_t i = 0;
    while (i < data.size() && (data[i] == ' ' || (data[i] >= '\t' && data[i] <= '\r'))) ++i;
    uint64_t value = 0;
    auto [p, ec] = std::from_chars(data.data() + i, data.data() + data.size(), value);
    // An unanswered read also ends here, since its empty data holds no digit. A minus sign fails
    // too, because the value is unsigned.
    if (ec == std::errc::invalid_argument || p == data.data() + i)
        throw FmException(CHDU::ErrorCode::BadNumber, "CHDU free capacity is not a number");
    if (ec == std::errc::result_out_of_range)
        throw FmException(CHDU::ErrorCode::BadNumber, "CHDU free capacity is out of range");
    return value;
}

// The first id seen counts as a change, and each new id is reported once. An id that cannot be
// read gives true every time and leaves the remembered one alone.
bool PrinterChdu::chduChanged() {
    std::string id = readChduId();
    if (id.empty()) return true;
    if (lastChduId.empty() || lastChduId != id) {
        lastChduId = id;
        return true;
    }
    return false;
}

bool PrinterChdu::storePrintData(std::string data) { return simple("BT", 1, true, std::move(data)).isAck(); }

// Reads the stored receipt and writes it back under the same number and time with the answer
// joined to its end. If the receipt cannot be read, nothing is written. The result of the write is
// not reported to the caller.
void PrinterChdu::storeOfflineAnswer(const std::string& receiptId, const std::string& text) {
    EKasa::BillId id;
    if (!parseReceiptId(receiptId, id)) return;
    auto r = receiptRequest(id, {});
    r->setRead().setCommand("XN");
    Response a = exchange(r->build(), 2);
    if (!a.isAck()) return;
    auto w = receiptRequest(id, a.data() + text);
    w->setWrite().setCommand("XR");
    exchange(w->build(), 1);
}

// Writes the same "XR" record as storeOfflineAnswer(), but with a single blank in place of receipt
// and answer. The blank makes the data non-empty, so the header length is 3 and not 0. The cached
// offline count does not change, because "XR" is not among the commands it follows.
void PrinterChdu::closeOfflineReceipt(const std::string& receiptId) {
    EKasa::BillId id;
    if (!parseReceiptId(receiptId, id)) return;
    auto r = receiptRequest(id, {});
    r->setRead().setCommand("XN");
    Response a = exchange(r->build(), 2);
    if (!a.isAck()) return;
    auto w = receiptRequest(id, " ");
    w->setWrite().setCommand("XR");
    exchange(w->build(), 1);
}

// Differs from readOfflineReceipt() in the command only; an invalid id returns an empty text
// without any exchange.
std::string PrinterChdu::readErrorReceipt(const std::string& receiptId) {
    EKasa::BillId id;
    if (!parseReceiptId(receiptId, id)) return {};
    auto r = receiptRequest(id, {});
    r->setRead().setCommand("XE");
    Response a = exchange(r->build(), 2);
    return a.isAck() ? a.data() : std::string();
}

// An empty result means that there is no usable signature: the length is not 256 bytes or the
// check against the given certificate failed. Only the second case is logged here. Faults raised
// as exceptions still reach the caller, converted by guarded().
std::string PrinterChdu::sign(const std::string& text) {
    std::string signature = guarded([&] { return channel.sign(text); });
    if (signature.size() != 256) return {};
    // The store signs with its own key over the pinned session; the UC record holds
    // the cash register's authentication data (a PKCS#12 store), not the store's
    // certificate, so only a certificate given for the purpose is checked.
    if (signingCertificate.empty()) return signature;
    if (!CHDU::detail::verifyWithCertificate(signingCertificate, text, signature)) {
        LogLocator::get()->log(CHDU::ErrorCode::BadSignature, "CHDU signature does not verify with the certificate");
        return {};
    }
    return signature;
}

}  // namespace orvik::zk7300::dal
