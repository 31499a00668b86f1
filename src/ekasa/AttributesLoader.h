#pragma once
// A source of one eKasa receipt record: the bill text of the POS or a stored request.
#include "ekasa/ReceiptData.h"

#include <memory>

namespace EKasa {

class AttributesLoader {
public:
    virtual std::unique_ptr<ReceiptData> load() = 0;
    // Back to the start of the source, so that a further load is possible.
    virtual void rewind() = 0;
    virtual ~AttributesLoader();
};

}  // namespace EKasa
