#include "devices/StoredRequest.h"

#include "ekasa/Envelope.h"
#include "ekasa/XmlAttributesLoader.h"
#include "ekasa/XmlLocationLoader.h"
#include "foundation/FmException.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string_view>

namespace orvik::zk7300::dal {

namespace {

constexpr std::string_view kDeclaration = "<?xml version";
constexpr std::string_view kRequestMark = "id-TheBodyId";

}  // namespace

be::Bill extractReceipt(const std::string& stored, const std::string& identifier) {
    be::Bill bill;
    std::size_t start = stored.rfind(kDeclaration);
    if (start == std::string::npos) return {};
    // Documents from the last to the first: the earliest request, the latest answer.
    std::string request, answer;
    bool answerTaken = false;
    int requests = 0;
    std::size_t end = stored.size();
    for (;;) {
        std::string_view doc(stored.data() + start, end - start);
        if (doc.find(kRequestMark) != std::string_view::npos) {
            request.assign(doc);
            ++requests;
        } else if (!answerTaken) {
            answer.assign(doc);
            answerTaken = true;
        }
        if (start == 0) break;
        std::size_t previous = stored.rfind(kDeclaration, start - 1);
        if (previous == std::string::npos) break;
        end = start;
        start = previous;
    }
    try {
        if (request.empty()) return {};
        bill.request = std::make_shared<EKasa::Envelope>(request.c_str());
        const EKasa::Envelope::Kind answerKind = bill.request->responseKind();
        if (!answer.empty()) {
            // An answer that does not parse stays unread; the receipt is still usable.
            bill.response = EKasa::Envelope::create(answerKind);
            if (bill.response->document.load_buffer(answer.data(), answer.size())) {
                bill.response->head()->read();
                bill.response->body()->read();
            }
        }
        if (answerKind == EKasa::Envelope::LocationResponse)
            bill.location = EKasa::XmlLocationLoader::fromText(request)->load();
        else
            bill.receiptData = EKasa::XmlAttributesLoader::fromText(request)->load();
    } catch (const FmException&) {
        return {};
    }
    // Each further request document is one more sending attempt (a damaged count
    // stops at the largest value instead of wrapping).
    const int64_t count = int64_t{bill.sendingCount()} + requests - 1;
    bill.setSendingCount(static_cast<int32_t>(std::min<int64_t>(count, std::numeric_limits<int32_t>::max())));
    bill.insertFormatResets(identifier);
    return bill;
}

}  // namespace orvik::zk7300::dal
