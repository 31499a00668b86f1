// An HTTP error answer of the eKasa service, its status and body arbitrary, taken the
// way the client takes it: the body read as the error's text (tags stripped for the
// service's own 499), wrapped as a SOAP fault, read back as an answer and evaluated.
// Only the system's own error may come out.
#include "ekasa/Envelope.h"
#include "ekasa/Identifiers.h"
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
    // Statuses 100 to 599, with the ones the client treats apart made likely.
    static const int32_t kSpecial[] = {499, 400, 200, 500, 503, 404};
    const int32_t status = data[0] < 6 ? kSpecial[data[0]] : 100 + (data[0] << 8 | data[1]) % 500;
    const std::string_view body(reinterpret_cast<const char*>(data) + 2, size - 2);
    try {
        const HttpResult posted = postErrorResult(status, body);
        const std::string answerText =
            posted.first == 0 || posted.first == 400 ? posted.second : faultText(posted.first, posted.second);
        auto answer = Envelope::create(Envelope::ReceiptResponse);
        if (!answer->document.load_buffer(answerText.data(), answerText.size()))
            throw UnknownResponseException(answerText);
        answer->head()->read();
        answer->body()->read();
        RegistrationResult result(*answer, true);
        (void)result.isValid();
        (void)result.isOfflineAcceptable();
        (void)result.errorText();
    } catch (const FmException&) {
    }
    return 0;
}
