#pragma once
// One SOAP 1.2 message of the eKasa exchange: a pugixml document with typed
// handles into its WS-Security header (XmlHead) and its body (XmlBody family).
// Used to lay out requests, to sign them, to read answers and to rebuild stored
// requests from their text.
#include "foundation/FmException.h"

#include <ctime>
#include <memory>
#include <string>

#include <pugixml.hpp>

namespace EKasa {

// A text that the XML library cannot parse (-1118).
class XmlParserException : public FmException {
public:
    explicit XmlParserException(const std::string& description);
    ~XmlParserException() override;
};

// A required element is missing (-1122).
class XmlNodeException : public FmException {
public:
    explicit XmlNodeException(const std::string& what);
    ~XmlNodeException() override;
};

// A folder for the exchange files cannot be created (-1118).
class XmlStorageException : public FmException {
public:
    explicit XmlStorageException(const std::string& folder);
    ~XmlStorageException() override;
};

// An answer that is not XML (-1018); keeps the answer text.
class UnknownResponseException : public FmException {
public:
    explicit UnknownResponseException(std::string responseText);
    ~UnknownResponseException() override;
    std::string response;
};

// The first element, depth first from `start` (included), whose full name or
// whose name after the first ":" equals `name`; empty when there is none.
pugi::xml_node findNode(const std::string& name, const pugi::xml_node& start);

class XmlHead {
public:
    explicit XmlHead(pugi::xml_document* document) : document(document) {}
    virtual void write();
    virtual void read();
    virtual ~XmlHead();

    // Makes sure signing has every place it writes to: the SOAP header, the token,
    // SignedInfo with its Reference, DigestValue and SignatureValue. A missing
    // element throws XmlNodeException (-1122) naming it, so a damaged stored request
    // is never re-sent unsigned; an element that is there but empty gets the text
    // node signing fills. A complete request is left exactly as it is.
    void requireSignatureNodes();

    pugi::xml_document* document;
    pugi::xml_node headerNode;
    pugi::xml_node securityNode;
    pugi::xml_node tokenNode;
    pugi::xml_node tokenText;
    pugi::xml_node signatureNode;
    pugi::xml_node signedInfoNode;
    pugi::xml_node canonicalizationNode;
    pugi::xml_node referenceNode;
    pugi::xml_node transformNode;
    pugi::xml_node digestValueNode;
    pugi::xml_node digestValueText;
    pugi::xml_node signatureValueNode;
    pugi::xml_node signatureValueText;
    pugi::xml_node tokenReferenceNode;
    pugi::xml_node keyInfoNode;
    pugi::xml_node keyReferenceNode;
    // The token text of a loaded document (the answer's certificate).
    std::string certificate;
};

class XmlHeadResponse : public XmlHead {
public:
    using XmlHead::XmlHead;
    ~XmlHeadResponse() override;
};

class XmlBody {
public:
    explicit XmlBody(pugi::xml_document* document) : document(document) {}
    virtual void write() = 0;
    virtual void read() = 0;
    virtual ~XmlBody();

    pugi::xml_document* document;
    pugi::xml_node bodyNode;    // soap-env:Body
    pugi::xml_node headerNode;  // ekasa:Header
    pugi::xml_node dataNode;    // ekasa:ReceiptData / ekasa:LocationData
};

class XmlReceiptRequest : public XmlBody {
public:
    using XmlBody::XmlBody;
    void write() override;
    void read() override;
    ~XmlReceiptRequest() override;

    pugi::xml_node validationCodeNode;
};

class XmlLocationRequest : public XmlBody {
public:
    using XmlBody::XmlBody;
    void write() override;
    void read() override;
    ~XmlLocationRequest() override;
};

class XmlResponse : public XmlBody {
public:
    using XmlBody::XmlBody;
    void write() override {}
    ~XmlResponse() override;

    pugi::xml_node faultNode;

protected:
    void readAnswer(const char* dataName);
};

class XmlReceiptResponse : public XmlResponse {
public:
    using XmlResponse::XmlResponse;
    void read() override;
    ~XmlReceiptResponse() override;
};

class XmlLocationResponse : public XmlResponse {
public:
    using XmlResponse::XmlResponse;
    void read() override;
    ~XmlLocationResponse() override;
};

class Envelope {
public:
    enum Kind : int { ReceiptRequest = 0, ReceiptResponse = 1, LocationRequest = 2, LocationResponse = 3 };

    static std::unique_ptr<Envelope> create(Kind kind);
    // Rebuilds a stored request (XmlParserException, XmlNodeException, FmException -1114).
    explicit Envelope(const char* storedRequest);
    ~Envelope();
    Envelope(const Envelope&) = delete;
    Envelope& operator=(const Envelope&) = delete;

    XmlBody* body() const noexcept { return body_.get(); }
    XmlHead* head() const noexcept { return head_.get(); }
    Kind responseKind() const noexcept { return responseKind_; }
    std::string responseDate() const { return responseDate_; }
    void setResponseDate(const std::string& date) { responseDate_ = date; }

    // The data element's CreateDate as local time; the current local time when
    // there is none.
    std::tm createDate() const;
    // The document as sent: raw, unindented UTF-8 with the XML declaration.
    std::string toString() const;

    pugi::xml_document document;

private:
    Envelope() = default;

    std::unique_ptr<XmlBody> body_;
    std::unique_ptr<XmlHead> head_;
    Kind responseKind_ = ReceiptResponse;
    std::string responseDate_;
};

// The save options of every request: raw, no indentation, UTF-8.
inline constexpr unsigned int requestSaveFlags = pugi::format_raw;

}  // namespace EKasa
