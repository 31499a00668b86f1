/*
 * Turns a refusal code into a set of flags and then rewrites the flagged attributes of a stored
 * request. The code table is kept apart from the writing, so a further code needs just a case in
 * the switch unless it touches a new attribute.
 */
#include "ekasa/RequestRefresh.h"

#include "ekasa/Envelope.h"

namespace EKasa {

RequestRefresh refreshFor(int16_t code) {
    RequestRefresh r;
    switch (code) {
    case -132:
    case -2:
        r.createDate = r.issueDate = r.requestDate = true;
        break;
    case -110:
    case -109:
    case -108:
        r.createDate = true;
        break;
    case -107:
    case -105:
    case -104:
        r.createDate = r.receiptNumber = true;
        break;
    case -106:
    case -103:
        r.issueDate = true;
        break;
    default:
        break;
    }
    return r;
}

namespace {
// Only an attribute the element carries is changed.
void setExisting(pugi::xml_node element, const char* name, const std::string& value) {
    if (pugi::xml_attribute a = element.attribute(name)) a.set_value(value.c_str());
}
}  // namespace

void refreshStoredRequest(Envelope& request, int16_t code, const std::string& now,
                          const std::function<uint32_t()>& nextReceiptNumber) {
    const RequestRefresh r = refreshFor(code);
    if (!r.createDate && !r.issueDate && !r.requestDate && !r.receiptNumber) return;
    pugi::xml_node data = request.body() ? request.body()->dataNode : pugi::xml_node();
    if (!data) return;
    // The number is drawn before the first attribute is written, so a source that throws leaves
    // the request as it was. Without a data element the method has already returned and no number
    // is used up.
    if (r.receiptNumber) setExisting(data, "ReceiptNumber", std::to_string(nextReceiptNumber()));
    if (r.createDate) setExisting(data, "CreateDate", now);
    if (r.issueDate) setExisting(data, "IssueDate", now);
    if (r.requestDate) setExisting(data, "RequestDate", now);
}

}  // namespace EKasa
