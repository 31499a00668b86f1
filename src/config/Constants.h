#pragma once
// Constants shared by every subsystem. Texts are bytes in the page where they are
// used: CP1250 for program texts, CP852 where stated.
#include <array>
#include <initializer_list>
#include <string>
#include <string_view>

namespace constants {

// Receipt number of a device that has not issued a receipt yet.
inline constexpr std::string_view emptyBillNumber = "00000000000";
// Letters that may follow "^" in print data.
inline constexpr std::string_view caretCommands = "QJDRVSM";
// Model names a printer reports, compared to recognise the device kind.
inline constexpr std::string_view productId = "ZK730010";
inline constexpr std::string_view chduModelName = "CHDU7300";
// The eKasa section marker: the print-data parser prints it in the middle of the
// separator line of the total; the receipt output finds it in the finished text and
// puts the eKasa section title in its place. Printer and readers use this one value.
inline constexpr std::string_view ekasaSectionMarker = "<orvik:ekasa-sec/>";
static_assert(ekasaSectionMarker.size() == 18);
// The title in the marker's place, on paper and in the PDF alike. Of the marker's
// length, so the offsets at the head of a print text stay true.
inline constexpr std::string_view ekasaSectionTitle = "------eKASA-------";
static_assert(ekasaSectionTitle.size() == ekasaSectionMarker.size());
// The text with the section title wherever the marker stands.
inline std::string withEkasaSectionTitle(std::string text) {
    for (size_t at = text.find(ekasaSectionMarker); at != std::string::npos;
         at = text.find(ekasaSectionMarker, at + ekasaSectionTitle.size()))
        text.replace(at, ekasaSectionMarker.size(), ekasaSectionTitle);
    return text;
}
// The receipt number behind the "^P"/"^N" mark of a bill text, where the bill's own text
// follows it at once and may begin with a digit: the 11-digit form (YYMMDD and 5 digits)
// ends by its length, and the 12-digit form (a month past 99999 receipts) is announced by
// this character in front of it. The bill writes it, the print-data parser reads it.
inline constexpr char longReceiptNumberMark = '+';
// Characters that may open the four-character item code after ESC on an item line.
inline constexpr std::string_view itemCodeLeads = "123456789GH";
// The maker's product information page, opened by the web-information window.
inline constexpr std::string_view productWebPage = "https://www.orvik.sk/ekasa";
// The maker's page of the program's versions, opened from the information window.
inline constexpr std::string_view versionsWebPage = "https://www.orvik.sk/ekasa/verzie";

// The printable ASCII characters from blank to tilde without '#', '\'', '\\' and '`'
// (91 characters): item-name characters outside this set and the page's letter set
// become '?'.
inline constexpr std::string_view printableAsciiSet =
    " !\"$%&()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[]^_abcdefghijklmnopqrstuvwxyz{|}~";

// The 45 national letters (Š š Ť ť Ž ž Á á Č č É é Ě ě Í í Ď ď Ň ň Ľ ľ Ó ó Ú ú Ý ý Ŕ ŕ
// Ä ä Ĺ ĺ Ô ô Ř ř Ü ü Ö ö § | °) in CP1250 and in CP852; the vertical bar is the ASCII
// bar in CP1250 and the box-drawing line in CP852.
inline constexpr std::string_view cp1250LetterSet =
    "\x8A\x9A\x8D\x9D\x8E\x9E\xC1\xE1\xC8\xE8\xC9\xE9\xCC\xEC\xCD\xED\xCF\xEF\xD2\xF2\xBC\xBE"
    "\xD3\xF3\xDA\xFA\xDD\xFD\xC0\xE0\xC4\xE4\xC5\xE5\xD4\xF4\xD8\xF8\xDC\xFC\xD6\xF6\xA7\x7C\xB0";
inline constexpr std::string_view cp852LetterSet =
    "\xE6\xE7\x9B\x9C\xA6\xA7\xB5\xA0\xAC\x9F\x90\x82\xB7\xD8\xD6\xA1\xD2\xD4\xD5\xE5\x95\x96"
    "\xE0\xA2\xE9\xA3\xED\xEC\xE8\xEA\x8E\x84\x91\x92\xE2\x93\xFC\xFD\x9A\x81\x99\x94\xF5\xB3\xF8";

// A byte-indexed membership table of the union of the given sets, built at compile
// time: the name readers keep item-name bytes found in one of the sets.
constexpr std::array<bool, 256> byteTable(std::initializer_list<std::string_view> sets) {
    std::array<bool, 256> table{};
    for (std::string_view set : sets)
        for (char c : set) table[static_cast<unsigned char>(c)] = true;
    return table;
}

// The lists the settings pages offer. A position in a list is what config.ini and
// pavrix.ini store, so the order is part of the stored format.
// Customer display models (the serial display's command set).
inline constexpr std::array<std::string_view, 16> customerDisplayModels = {
    "LD220", "EPSON ESC/POS", "AEDEX", "UTC/S", "UTC/E", "ADM788", "DSP800", "CD5220",
    "EMAX", "LOGIC CONTROL", "ICD2002", "EZ-202", "PL-200", "PD3000", "LED8", "AUTO",
};
// Serial line rates a port may be set to.
inline constexpr std::array<int, 5> serialBaudRates = {9600, 19200, 38400, 57600, 115200};
// The printer's international character sets.
inline constexpr std::array<std::string_view, 15> printerCharacterSets = {
    "USA",   "France",    "Germany",    "U.K.",     "Denmark I", "Sweden", "Italy", "Spain",
    "Japan", "Norway",    "Denmark II", "Slavonic", "Russia",    "Greek",  "Czech",
};
// Code page numbers the printer and the display may be set to.
inline constexpr std::array<int, 25> codePages = {
    437, 737, 850, 852, 857, 858, 860, 863, 864, 865, 866, 874, 932,
    936, 949, 950, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258,
};
// The file names of the graphic customer display's pictures: the ten played pictures
// first, then the start logo, the header logo, the header picture and the guest picture.
inline constexpr std::array<std::string_view, 14> displayPictureNames = {
    "P1.jpg", "P2.jpg", "P3.jpg", "P4.jpg", "P5.jpg", "P6.jpg", "P7.jpg", "P8.jpg", "P9.jpg", "P10.jpg",
    "Picture_logo.jpg", "logo_m0.jpg", "head_pic.jpg", "Guest.jpg",
};

// The contact note of the support text (CP1250).
const std::string& serviceNote();

}  // namespace constants
