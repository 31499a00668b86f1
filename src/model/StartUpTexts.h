#pragma once
// Texts the start-up shows about the cash register's certificate (CP1250). Pure
// functions of their inputs; the program folder supplies the optional service.org.
#include <ctime>
#include <string>

namespace orvik::zk7300::bll {

// "\r\n", the support note, "\r\n", then service.org of the program folder and
// "\r\n" when that file exists.
std::string serviceContactText(const std::string& programFolder);

// The warning of a certificate that ends within 31 days: "!!! POZOR !!!", the end of
// validity in the long date form, and the service contact when service.org exists.
std::string certificateWarning(time_t notAfter, const std::string& programFolder);

// The notice of a certificate that has ended: its end in ctime form and the contact.
std::string certificateExpiredText(time_t notAfter, const std::string& programFolder);

}  // namespace orvik::zk7300::bll
