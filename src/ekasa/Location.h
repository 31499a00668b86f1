#pragma once
// Where the cash register is operated: a GPS position, a postal address or a free
// text. Every location prints itself (CP1250 block), names its XML element, lists
// the element's attributes and tells whether it is complete enough to be sent.
// Texts are UTF-8.
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace EKasa {

using FieldList = std::vector<std::pair<std::string, std::string>>;

class Location {
public:
    Location() = default;
    Location(const Location&) = delete;
    Location& operator=(const Location&) = delete;

    virtual void print(std::ostream& out) const = 0;
    virtual std::string elementName() const = 0;
    virtual FieldList fields() const = 0;
    virtual bool isValid() const = 0;
    virtual ~Location();

    // The eKasa SendingCount of this location's registration (1 for the first).
    int sendingCount() const noexcept { return sendingCount_; }
    int& sendingCount() noexcept { return sendingCount_; }

private:
    int sendingCount_ = 1;
};

class Gps : public Location {
public:
    Gps(double axisX, double axisY) : AxisX(axisX), AxisY(axisY) {}
    void print(std::ostream& out) const override;
    std::string elementName() const override;
    FieldList fields() const override;
    bool isValid() const override;

    double AxisX;
    double AxisY;
};

class Address : public Location {
public:
    Address() = default;
    void print(std::ostream& out) const override;
    std::string elementName() const override;
    FieldList fields() const override;
    bool isValid() const override;

    // Each setter checks its value against the eKasa schema (FmException -507).
    void setBuildingNumber(const std::string& value);
    void setMunicipality(const std::string& value);
    void setPostalCode(const std::string& value);
    // Digits only (from the location window and bill sequences).
    void setPropertyRegistrationNumber(const std::string& value);
    // Any text of 1 to 100 characters (from stored requests and identity data).
    void loadPropertyRegistrationNumber(const std::string& value);
    void setStreetName(const std::string& value);

    std::string buildingNumber() const { return buildingNumber_; }
    std::string municipality() const { return municipality_; }
    std::string postalCode() const { return postalCode_; }
    std::string propertyRegistrationNumber() const { return propertyRegistrationNumber_; }
    std::string streetName() const { return streetName_; }

protected:
    void printAddressBlock(std::ostream& out) const;

private:
    std::string buildingNumber_;
    std::string municipality_;
    std::string postalCode_;
    std::string propertyRegistrationNumber_;
    std::string streetName_;
};

class PhysicalAddress : public Address {
public:
    PhysicalAddress() = default;
    void print(std::ostream& out) const override;
    bool isValid() const override;

    void setCountry(const std::string& value);
    std::string country() const { return country_; }

private:
    std::string country_;
};

class Other : public Location {
public:
    // The text must be 1 to 255 characters (FmException -507).
    explicit Other(const std::string& text);
    void print(std::ostream& out) const override;
    std::string elementName() const override;
    FieldList fields() const override;
    bool isValid() const override;

    std::string text() const { return text_; }

private:
    std::string text_;
};

}  // namespace EKasa
