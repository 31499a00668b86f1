#pragma once
// A failure while the receipt's pages or its PDF are made or written (font, raster,
// JPEG, QR symbol, PDF writer, file). The receipt output tells the user about these;
// the sender's own failures are only logged.
#include "delivery/Email.h"
#include "foundation/FmException.h"

#include <string>

namespace orvik::zk7300::dal {

class DocumentError : public FmException {
public:
    explicit DocumentError(const std::string& message) : FmException(kEmailErrorCode, message) {}
};

}  // namespace orvik::zk7300::dal
