/*
 * Turns the text of a location bill into one Location object. readEscLocation rewinds the cursor
 * and looks for the first caret sequence it knows; the matching reader then goes on with the same
 * cursor, so it starts right behind the letter.
 */
#include "ekasa/EscLocation.h"

#include "ekasa/TextReaders.h"
#include "foundation/CodePage.h"

namespace EKasa {

namespace {

std::string fieldText(TextCursor& in) { return cp1250ToUtf8(readTextField(in)); }

std::unique_ptr<Location> readAddress(TextCursor& in) {
    auto address = std::make_unique<Address>();
    char c;
    // Letters without a case are skipped, so the fields may come in any order and any of them may
    // be absent.
    while (in.get(c)) {
        switch (c) {
            case 'S': address->setStreetName(fieldText(in)); break;
            case 'B': address->setBuildingNumber(fieldText(in)); break;
            case 'P': address->setPostalCode(fieldText(in)); break;
            case 'M': address->setMunicipality(fieldText(in)); break;
            case 'N': address->setPropertyRegistrationNumber(fieldText(in)); break;
            default: break;
        }
    }
    return address;
}

std::unique_ptr<Location> readGps(TextCursor& in) {
    // A coordinate that the text does not give stays -1 and reaches Gps as such.
    double x = -1, y = -1;
    char c;
    while (in.get(c)) {
        if (c == 'X') x = readNumber(in);
        else if (c == 'Y') y = readNumber(in);
    }
    return std::make_unique<Gps>(x, y);
}

}  // namespace

std::unique_ptr<Location> readEscLocation(TextCursor& in) {
    if (in.failed()) return nullptr;
    in.seek(0);
    char c;
    while (in.get(c)) {
        if (c != '^') continue;
        char d;
        if (!in.get(d)) break;
        if (d == 'O') return std::make_unique<Other>(fieldText(in));
        if (d == 'A') return readAddress(in);
        if (d == 'G') return readGps(in);
    }
    return nullptr;
}

}  // namespace EKasa
