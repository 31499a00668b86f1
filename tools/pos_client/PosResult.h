#pragma once
// How pos_client tells its own bill's result among the info.json documents the program
// writes: the kind of a bill (a receipt or a location bill, whose result goes to
// info.json, or a command answered on the connection) and whether a document is this
// bill's result. Pure text rules, apart from the sockets and files of the client, so
// they are tested alone.
#include <ctime>
#include <optional>
#include <string>

namespace posclient {

enum class BillKind {
    Receipt,   // ESC b sale, ESC V deposit, ESC v withdrawal, ESC B invoice payment
    Location,  // ESC G: the cash register's location
    Command    // anything else: answered on the connection, if at all
};

// By the bill's first escape sequence.
BillKind billKind(const std::string& bill);

// The billType its result tells, by the bill's first escape sequence: "PD" a sale,
// "UF" an invoice payment, "VK" a deposit, "VY" a withdrawal, "GPS" a location; empty
// for a command.
std::string billType(const std::string& bill);

// The bill's total as its result tells it: the amount after ESC k, taken negative for a
// withdrawal (ESC v: cash that leaves the drawer); none when the bill has no such line.
std::optional<double> billTotal(const std::string& bill);

// The text of a member of a flat JSON document: a string's contents, or a number as
// written; empty when the member is missing.
std::string member(const std::string& json, const std::string& name);

// "YYYY-MM-DD HH:MM" in local time, as info.json tells a result's date and time.
std::string minuteText(std::time_t when);

// What the client knew when it sent the bill.
struct SentBill {
    BillKind kind = BillKind::Receipt;
    std::string type;             // billType of its result
    std::optional<double> total;  // ESC k
    std::string minute;           // minuteText of the sending
    std::string numberBefore;     // billNumber of a receipt info.json told before; "" none
};

// Why the info.json text is not this bill's result; empty when it is. A failure or
// refusal written since the sending is this bill's; a registered result (errCode 1)
// tells the bill's type (a first start's record tells "NONE"); a receipt's carries the
// bill's total as billAmount or invoiceAmount, either as billed or with its cash
// rounding (`round`, added: 3.47 with round -0.02 is 3.45), and a number other than the
// one told before; a location's has number 0 every time, so it is not compared.
std::string notThisBill(const std::string& json, const SentBill& sent);

}  // namespace posclient
