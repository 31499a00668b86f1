#pragma once
// The double's answer modes and its record of requests as control lines, for its
// control port when it runs as a process (tests in-process call EkasaDouble itself).
#include "EkasaDouble.h"

#include <string>

namespace ekasadouble {

// One control line, answered "OK ..." or "ERR ...". Modes apply to the next request
// each, in the order given; once none is queued, requests succeed.
//   refuse CODE [TEXT]    a fault with the service's code (the next request: success)
//   status5xx STATUS      an HTML error page with that status
//   notxml                a body that is not XML
//   slow MS               success after MS milliseconds (or a release)
//   cut close|reset|status|idle
//                         no answer: the request taken, then its connection closed,
//                         reset, or closed inside the status line; or (idle) the
//                         connection closed as the request came, the request not taken
//   release               lets slow answers go now
//   down / up             the address refuses connections / listens again
//   clear                 forgets queued modes
//   seencounts refuse|accept
//                         refuse: from now on a SendingCount seen before for the same
//                         receipt or location is refused; accept (the start): not
//   refusedcounts forget|keep
//                         forget: the SendingCount of a refused request is not
//                         remembered, the next one is judged against the last that
//                         passed; keep (the start): every count is remembered
//   requests              one line per request seen: KIND verified|refused ANSWER_ID
//                         RECEIPT_NUMBER SENDING_COUNT CREATE_DATE
//   probes                "OK N": the OPTIONS requests (date probes) answered
//   connections           "OK N": the TLS connections accepted
//   busy                  "OK N": microseconds spent answering receipts and locations
//   hangup                closes the open connections without a word to the client
std::string answer(EkasaDouble& service, const std::string& line);

}  // namespace ekasadouble
