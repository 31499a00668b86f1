// An HTTP answer of the eKasa service, its status and body arbitrary, taken the way
// the client takes it: an error status read by the transport's own error reading (its
// text, tags stripped for the service's own 499), then the client's own answer reading
// (the body of 0 and 400 as it came, other statuses as a fault) as a receipt or a
// location answer, evaluated. Only the system's own error may come out.
#include "ekasa/Client.h"
#include "ekasa/Envelope.h"
#include "ekasa/RegistrationResult.h"
#include "foundation/FmException.h"
#include "foundation/HttpClient.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using namespace EKasa;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // Statuses 100 to 599, with the ones the client treats apart made likely; bit 7 of
    // the second byte: a location answer, bit 6: the body as the transport passed it
    // (an answer the service sent with 200 comes as status 0), bit 5: the test mode's
    // lenient certificate check.
    static const int32_t kSpecial[] = {499, 400, 200, 500, 503, 404, 0};
    const int32_t status = data[0] < 7 ? kSpecial[data[0]] : 100 + (data[0] << 8 | (data[1] & 0x1F)) % 500;
    const bool location = (data[1] & 0x80) != 0;
    const bool raw = (data[1] & 0x40) != 0;
    const std::string_view body(reinterpret_cast<const char*>(data) + 2, size - 2);
    try {
        const HttpResult posted = raw || status == 0 ? HttpResult(status, std::string(body)) : postErrorResult(status, body);
        auto answer = readAnswer(location ? Envelope::LocationResponse : Envelope::ReceiptResponse, posted);
        RegistrationResult result(*answer, (data[1] & 0x20) == 0);
        (void)result.isValid();
        (void)result.isOfflineAcceptable();
        (void)result.errorText();
        (void)result.idText();
    } catch (const FmException&) {
    }
    return 0;
}
