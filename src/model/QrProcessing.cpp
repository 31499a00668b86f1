/*
 * Answers a QR payment request that arrives as bill text, prints the slips that go with it and
 * builds the slip for a refund request. processQr7300 hands the text to the payment object, prints
 * what the resulting state calls for, may wait for the payment, and then writes the answer or
 * leaves the bill to its caller. Slips go through printSlip, which picks the device path by
 * printer type, inside tellCashierIfNotPrinted, so a slip that failed to print does not stop the
 * payment.
 */
#include "model/QrProcessing.h"

#include "devices/ChduFrame.h"
#include "devices/ChduHandler.h"
#include "foundation/CodePage.h"
#include "foundation/Log.h"
#include "foundation/UserInterface.h"
#include "foundation/Utils.h"
#include "qr/QrAnswers.h"
#include "qr/QrHelpers.h"
#include "qr/QrPrintCommands.h"
#include "qr/QrSettings.h"

#include <cstdio>
#include <ctime>

namespace orvik::zk7300::bll {

const char* const kPaymentConfirmedLine = "Platba  POTVRDENA";
const char* const kPaymentRejectedLine = "Platba  ZAMIETNUTA";

namespace {
constexpr int32_t kResultWindowMs = 7000;

std::tm localTm(Clock::SystemTime now) {
    const time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}
}  // namespace

bool processQr7300(const std::string& billText, QrProcessingContext& ctx, bool& jsonReceipt) {
    // The request and the printed path's steps after it are one QR operation: a
    // payment check from the windows must not run in between.
    const auto hold = ctx.qr.lockOperations();
    qr::QrRequestOutcome out = ctx.qr.processQrRequest(billText);
    // False leaves the bill to the caller, with jsonReceipt untouched.
    if (!out.handled) return false;
    // A copy taken before printing; the status code is read afresh below because the later calls
    // can change it.
    const qr::QrRequestState state = ctx.qr.state();
    // The CHDU device prints the printer's own QR command inside its print data; the
    // fiscal printer takes the framed slip with the built-in QR sequence.
    const bool chduDevice = ctx.printer && ctx.printerType == 1;
    auto qrCommand = [&](const std::string& text) {
        return chduDevice ? ctx.printer->makeQrCommand(text) : std::string();
    };
    if (state.printQrSlip && state.displayActive) {
        // A DISPLAY request only shows: its own code on paper, and no payment of its own.
        const std::string slip = ctx.qr.displaySlip(qrCommand(state.displayQrText), !chduDevice);
        if (!slip.empty())
            tellCashierIfNotPrinted([&] { printSlip(ctx.printer, ctx.printerType, slip, ctx.clock.now()); });
    } else if (state.printQrSlip) {
        const std::string slip = ctx.qr.qrPaymentSlip(qrCommand(state.qrText), !chduDevice);
        tellCashierIfNotPrinted([&] { printSlip(ctx.printer, ctx.printerType, slip, ctx.clock.now()); });
        if (!state.paymeActive) {
            ctx.qr.rejectTransaction();
            // The wait depends on the status after rejectTransaction: a code of 1 or more gets the
            // bank's timeout, anything lower the shorter fixed path of kRejectedWaitMs.
            const int32_t waitMs = ctx.qr.state().statusCode >= 1
                                       ? ::qr::QrSettingsLocator::get()->nopServer.bankTimeout
                                       : kRejectedWaitMs;
            out.answer = ctx.qr.awaitPrintedPayment(waitMs);
            // Judged again after the wait, since the payment may have been settled during it.
            const bool confirmed = ctx.qr.state().statusCode >= 1;
            ctx.qr.showOnDisplayForm(confirmed ? kPaymentConfirmedLine : kPaymentRejectedLine, "", kResultWindowMs);
        }
    }
    // A slip may already be printed here; false still hands the bill back, and jsonReceipt tells
    // the caller whether it is a receipt.
    if (out.notQrRequest || out.asReceipt) {
        jsonReceipt = out.asReceipt;
        return false;
    }
    if (out.answer.empty()) {
        // Without answer text the reply is the code itself as a single raw byte: 65 is sent as
        // "A", not as "65".
        const std::string code(1, static_cast<char>(out.code));
        if (ctx.writeFiscalStatus) ctx.writeFiscalStatus(code);
        if (ctx.reply) ctx.reply(code);
    } else {
        if (ctx.writeFiscalStatus) ctx.writeFiscalStatus(out.answer);
        // Only the reply is framed with the code; the fiscal status gets the bare answer.
        if (ctx.reply) ctx.reply(::qr::framePosAnswer(out.answer, out.code));
    }
    return true;
}

bool needsRefundSlip(int32_t statusCode) noexcept {
    return statusCode == -1501 || statusCode == -1502 || statusCode == -1503;
}

std::string buildRefundSlip(qr::IQrPayments& qr, int printerType, Clock::SystemTime now) {
    // Type 2 takes its text from the payment object; the other types get the layout below, or an
    // empty string when there is no transaction id.
    if (printerType == 2) return qr.paymentConfirmationSlip();
    const qr::QrRequestState state = qr.state();
    if (state.transactionId.empty()) return {};
    const std::tm tm = localTm(now);
    char when[64];
    // tm counts months from 0 and years from 1900, so tm_mon 2 and tm_year 124 print as 03.2024.
    std::snprintf(when, sizeof when, "%02d.%02d.%04d  %02d:%02d:%02d", tm.tm_mday, tm.tm_mon + 1,
                  tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    // Kept as a separate string: in one literal, "\x1Ba1" would take a and 1 as further digits of
    // the hex escape.
    const std::string esc = "\x1B";
    std::string out;
    out += esc + "!" + '\x08';
    out += utf8ToCp852("===== ŽIADOST O VRÁTENIE QR PLATBY =====");
    out += "\r\n\n" + esc + "a1";
    out += utf8ToCp852("Dátum: ") + when;
    out += "\r\n\n";
    out += utf8ToCp852("Potvrdenka k žiadosti o vrátenie\r\nokamžitej úhrady.");
    out += "\r\n\n";
    out += esc + "!" + '\x38';
    out += "Suma: " + ::qr::formatNumber(state.amount, "%0.2f");
    out += " EUR\r\n\n";
    out += esc + "!" + '\x08';
    out += esc + "a0" + "IBAN: " + ::qr::QrSettingsLocator::get()->payment.iban;
    out += "\r\n";
    out += "ID: " + state.transactionId;
    out += "\r\n" + std::string(40, '=') + "\r\n";
    // The zero byte is added as a char; inside a string literal it would end the text and be lost.
    out += esc + "!" + '\0';
    out += "\r\n\n\n\n\n" + esc + "i";
    return out;
}

void printSlip(dal::IPrinter* printer, int printerType, const std::string& text, Clock::SystemTime now) {
    // With no printer nothing is thrown, so the cashier gets no message.
    if (!printer) return;
    if (printerType == 1) {
        auto& chdu = printer->getChdu();
        // The initialisation sequence is stored as hex text and must become bytes before it is put
        // ahead of the slip's data.
        chdu.storePrintData("\r" + parseHexBytes(printer->initSequence()));
        auto request = CHDU::makeRequest(text);
        request->setNumber(0).setWrite().setDateTime(localTm(now)).setCommand("BN");
        if (!chdu.exchange(request->build(), 1).isAck())
            throw CHDU::notPrinted(utf8ToCp1250("lístok"));
        return;
    }
    if (auto* fiscal = printer->getFiscal()) fiscal->sendCommand(text);
}

void tellCashierIfNotPrinted(const std::function<void()>& print) {
    try {
        print();
    } catch (const FmException& e) {
        // Only the not-printed code is swallowed, after logging and notifying; any other error
        // goes on to the caller and ends processQr7300 before its reply.
        if (e.code() != CHDU::ErrorCode::NotPrinted) throw;
        LogLocator::get()->log(e.code(), e.what());
        UiLocator::get()->asyncNotify(e.what());
    }
}

void installQrPrintCommands() {
    // Captures nothing, so it can outlive this call; a dialect without a builder yields an empty
    // command.
    dal::IPrinter::setQrCommandBuilder([](const std::string& dialect, bool graphic, const std::string& text) {
        const auto builder = ::qr::qrPrintCommands(dialect, graphic);
        return builder ? builder(text) : std::string();
    });
}

}  // namespace orvik::zk7300::bll
