#include "lua/AndroidUtility.h"

#include <stdexcept>

namespace Vesk {

AndroidUtility::JavaClass& AndroidUtility::AndroidHelper() {
    // Binding needs a Java runtime in the process; this build has none.
    if (!_helper) ErrorNotSupport();
    return *_helper;
}

bool AndroidUtility::IsAssetExists(const std::string&) {
    AndroidHelper();
    ErrorNotSupport();
}

std::string AndroidUtility::GetAssetString(const std::string&) {
    AndroidHelper();
    ErrorNotSupport();
}

std::vector<uint8_t> AndroidUtility::GetAssetBytes(const std::string&) {
    AndroidHelper();
    ErrorNotSupport();
}

void AndroidUtility::ErrorNotSupport() { throw std::runtime_error(NotSupportedMessage); }

}  // namespace Vesk
