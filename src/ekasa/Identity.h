#pragma once
// The cash register's identity and authentication data as the Financial
// Administration issues them: the identity file (taxpayer numbers, company name,
// organisation unit with the cash-register code, addresses) and the authentication
// file (the PKCS#12 store of the client certificate, its alias, the store type).
// Texts are UTF-8.
#include "ekasa/Location.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <pugixml.hpp>

class Pkcs12Identity;

namespace EKasa {

using AttributeList = std::vector<std::pair<std::string, std::string>>;

class Identity {
public:
    class OrganizationUnit {
    public:
        // Each setter checks its value (FmException -507) and leaves the field
        // unchanged when it fails.
        void setName(const std::string& value);
        void setCashRegisterCode(const std::string& value);
        // "PORTABLE" stores 2, "STANDARD" 1.
        void setCashRegisterType(const std::string& value);

        std::string name() const { return name_; }
        std::string cashRegisterCode() const { return cashRegisterCode_; }
        int cashRegisterType() const { return cashRegisterType_; }
        PhysicalAddress& physicalAddress() { return physicalAddress_; }
        const PhysicalAddress& physicalAddress() const { return physicalAddress_; }
        bool isComplete() const { return !cashRegisterCode_.empty() && cashRegisterType_ != 0; }

    private:
        std::string name_;
        std::string cashRegisterCode_;
        int cashRegisterType_ = 0;
        PhysicalAddress physicalAddress_;
    };

    Identity() = default;

    void setCorporateBodyFullName(const std::string& value);
    void setDic(const std::string& value);
    void setIco(const std::string& value);
    void setIcDph(const std::string& value);

    std::string corporateBodyFullName() const { return corporateBodyFullName_; }
    std::string dic() const { return dic_; }
    std::string ico() const { return ico_; }
    std::string icDph() const { return icDph_; }
    PhysicalAddress& physicalAddress() { return physicalAddress_; }
    const PhysicalAddress& physicalAddress() const { return physicalAddress_; }
    OrganizationUnit& organizationUnit() { return organizationUnit_; }
    const OrganizationUnit& organizationUnit() const { return organizationUnit_; }

    // A VAT payer: the IČ DPH is set.
    bool hasIcDph() const { return !icDph_.empty(); }
    bool isPortable() const { return organizationUnit_.cashRegisterType() == 2; }
    bool isComplete() const;

    // ("Dic", ...), ("IcDph", ...), ("Ico", ...), ("CashRegisterCode", ...), only
    // the non-empty ones; FmException -1113 when DIČ or the register code is empty.
    AttributeList requestAttributes() const;
    // The identity block printed at the top of a receipt (lines ended by CR LF).
    std::string headerText() const;

private:
    std::string corporateBodyFullName_;
    std::string dic_;
    std::string ico_;
    std::string icDph_;
    PhysicalAddress physicalAddress_;
    OrganizationUnit organizationUnit_;
};

class AuthData {
public:
    std::vector<uint8_t> pkcs12;
    std::string password;

    std::string cashRegisterCode() const { return cashRegisterCode_; }
    // 16 or 17 digits (alone, or once the other characters than digits and "-"
    // are dropped) give the register code; anything else an empty one.
    void setCertificateAlias(const std::string& alias);

private:
    std::string cashRegisterCode_;
};

class Auth {
public:
    // From the two files (FmException -1116 when one is missing or unreadable).
    Auth(const std::string& authenticationPath, const std::string& identityPath, const std::string& password);
    // From the two XML texts (FmException -1116 when one does not parse).
    Auth(const char* authenticationXml, const char* identityXml, const std::string& password);
    Auth(const Auth&) = delete;
    Auth& operator=(const Auth&) = delete;

    // FmException -1117 when Data, CertificateAlias or KeyStoreType is missing.
    AuthData readAuthData() const;
    // A fresh identity; empty when the document's structure is incomplete.
    std::unique_ptr<Identity> identity() const;
    // Whether identity, authentication data and certificate belong together;
    // `message` tells why not (or warns of an expired certificate).
    bool load(std::string& message) const;
    std::string certificateData() const;
    std::string authenticationXml() const;
    std::string identityXml() const;
    std::string password() const { return password_; }

private:
    pugi::xml_document authentication_;
    pugi::xml_document identity_;
    std::string password_;
};

// Opens the store of the authentication data (the PKCS#12 reader's exceptions).
std::unique_ptr<Pkcs12Identity> openPkcs12(const AuthData& data);
// Empty when a required element is missing; FmException -507 for a bad value.
std::unique_ptr<Identity> parseIdentityData(const pugi::xml_document& document);
// FmException -1116 when the text does not parse.
std::unique_ptr<Identity> parseIdentity(const std::string& xml);

}  // namespace EKasa
