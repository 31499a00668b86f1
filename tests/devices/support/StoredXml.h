/*
 * Builds complete SOAP documents by joining string literals with the arguments, which go in
 * unescaped, so callers must pass text that is valid inside an XML attribute.
 */
#pragma once
// Stored eKasa exchanges as the CHDU keeps them: request documents (one per sending
// attempt) and answer documents one after the other.
#include <string>

namespace chdutest {

// The OKP of the stored requests (five groups of eight hexadecimal digits).
inline const std::string kOkp = "0123abcd-4567ef01-89abcdef-01234567-89abcdef";

// Two calls that differ only in sendingCount give the same receipt, number 17 with the same OKP,
// and differ just in the SendingCount attribute, as a repeated attempt would: requestXml(2) yields
// SendingCount="2".
inline std::string requestXml(int sendingCount = 1, const std::string& receiptType = "PD") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\" "
           "xmlns:ekasa=\"http://financnasprava.sk/ekasa/schema/v2\"><soap:Header/>"
           "<soap:Body Id=\"id-TheBodyId\"><ekasa:RegisterReceiptRequest>"
           "<ekasa:Header SendingCount=\"" + std::to_string(sendingCount) + "\"/>"
           "<ekasa:ReceiptData ReceiptType=\"" + receiptType + "\" ReceiptNumber=\"17\" Amount=\"12.30\" "
           "CreateDate=\"2025-01-01T10:05:00\"><ekasa:Items>"
           "<ekasa:Item Name=\"Rozok\" ItemType=\"K\" Quantity=\"1\" Price=\"12.30\" VatRate=\"23.00\" Code=\"1NNN\"/>"
           "</ekasa:Items></ekasa:ReceiptData>"
           "<ekasa:ValidationCode><ekasa:OKP>" + kOkp + "</ekasa:OKP></ekasa:ValidationCode>"
           "</ekasa:RegisterReceiptRequest></soap:Body></soap:Envelope>";
}

// Carries neither ReceiptData nor an OKP, and its count is fixed at 2. The namespaces are bound to
// "s" and "e", so only the prefixes match those of requestXml, not the URIs.
inline std::string locationXml() {
    return "<?xml version=\"1.0\"?><soap:Envelope xmlns:soap=\"s\" xmlns:ekasa=\"e\"><soap:Body Id=\"id-TheBodyId\">"
           "<ekasa:RegisterLocationRequest><ekasa:Header SendingCount=\"2\"/><ekasa:LocationData>"
           "<ekasa:Other>Stanok</ekasa:Other></ekasa:LocationData></ekasa:RegisterLocationRequest></soap:Body>"
           "</soap:Envelope>";
}

// The id lands in the Id attribute of ReceiptData; an empty id still leaves the attribute there,
// as Id="". Unlike in the requests, Body has no Id.
inline std::string answerXml(const std::string& id = "O-7A8B") {
    return "<?xml version=\"1.0\"?><soap:Envelope xmlns:soap=\"s\" xmlns:ekasa=\"e\"><soap:Body>"
           "<ekasa:RegisterReceiptResponse><ekasa:ReceiptData Id=\"" + id + "\"/></ekasa:RegisterReceiptResponse>"
           "</soap:Body></soap:Envelope>";
}

}  // namespace chdutest
