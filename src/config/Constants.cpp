/*
 * Builds the one shared text that needs converting at run time.
 */
#include "config/Constants.h"

#include "foundation/CodePage.h"

namespace constants {

const std::string& serviceNote() {
    // Static, so conversion runs once, on the first call, even among threads, and the returned
    // reference outlives the call.
    static const std::string note = utf8ToCp1250(
        "Záleží nám na bezchybnej funkčnosti\r\nVašej registračnej pokladnice.\r\n"
        "ODPORÚČAME VYKONÁVANIE PRAVIDELNÝCH\r\nPROFILAKTICKÝCH PREHLIADOK eKASY.\r\n\n"
        "*** Vaša servisná organizácia ***\r\n\n");
    return note;
}

}  // namespace constants
